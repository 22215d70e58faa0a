#!/usr/bin/env python3
"""Benchmark: koldern against the limit of its buffer and a shell pipeline.

Builds a volume set (default 1 GiB in 16 volumes), then in each round, in
alternating order, merges it with koldern, with a bare loop of one 32000-byte
read and one write per chunk (once with the sync of the output that koldern
makes before its total, once without), and with `tail -c +15` per volume;
prints the best and median MiB/s of each, koldern's ratio to the others, and
koldern's peak resident memory for a 10-byte set and for the large one.

    python3 bench/bench.py --koldern build/koldern [--mib 1024] [--volumes 16] [--rounds 5]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from stvset import LAST, names  # noqa: E402


def build_set(directory, total, count):
    """Writes a set of count volumes holding total payload bytes, as
    vol000, vol001, ...: the names the program asks for repeat after eleven
    volumes, so each is linked into place when it is asked for."""
    block = os.urandom(1 << 20)
    sizes = [total // count + (1 if k < total % count else 0) for k in range(count)]
    paths, cont = [], 0
    for k, size in enumerate(sizes):
        path = os.path.join(directory, "vol%03d" % k)
        with open(path, "wb") as f:
            f.write(struct.pack("<4sHII", b".STV", k | (LAST if k == count - 1 else 0), cont, size))
            left = size
            while left:
                n = min(left, len(block))
                f.write(block[:n])
                left -= n
        paths.append(path)
        cont += size
    return paths


def place(vol, name):
    """Puts a volume under the name the program opens, like a floppy."""
    if os.path.lexists(name):
        os.unlink(name)
    os.link(vol, name)


def merge(cmd, cwd, vols):
    """Runs koldern on the set, inserting each volume when it is asked for.
    Returns what the command printed on standard error."""
    order = names(b"BIG.STV", len(vols))
    place(vols[0], os.path.join(cwd, "BIG.STV"))
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = b""
    for k in range(1, len(vols)):
        while not seen.endswith(b"Press ENTER when ready..."):
            chunk = p.stdout.read1(4096)
            if not chunk:
                sys.exit("koldern ended early: %r" % seen[-300:])
            seen += chunk
        place(vols[k], os.path.join(cwd, order[k].decode()))
        p.stdin.write(b"\n")
        p.stdin.flush()
        seen = b""
    p.stdin.close()
    p.stdout.read()
    err = p.stderr.read()
    if p.wait() != 0:
        sys.exit("koldern failed: %r" % seen[-300:])
    return err


def timed(run, out):
    """Runs once; returns wall seconds."""
    if os.path.exists(out):
        os.unlink(out)
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--koldern", default=os.path.join(HERE, "..", "build", "koldern"))
    ap.add_argument("--mib", type=int, default=1024, help="size of the large set in MiB")
    ap.add_argument("--volumes", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--dir", help="where to build the sets (default: the temporary directory; "
                    "/dev/shm keeps the disk out of the figures)")
    args = ap.parse_args()
    koldern = os.path.abspath(args.koldern)

    work = tempfile.mkdtemp(prefix="koldern-bench-", dir=args.dir)
    try:
        cc = shutil.which("cc") or shutil.which("gcc")
        bare = os.path.join(work, "bareloop")
        peak = os.path.join(work, "peakrss")
        subprocess.run([cc, "-O2", "-o", bare, os.path.join(HERE, "bareloop.c")], check=True)
        subprocess.run([cc, "-O2", "-o", peak, os.path.join(HERE, "peakrss.c")], check=True)
        total = args.mib << 20
        vols = build_set(work, total, args.volumes)
        tiny = os.path.join(work, "tiny")
        os.mkdir(tiny)
        # The same number of volumes, so that only the amount of data differs.
        tiny_vols = build_set(tiny, 10, args.volumes)
        out = os.path.join(work, "BIG.ST")

        def shell(cmd):
            return lambda: subprocess.run(cmd, cwd=work, stdout=subprocess.DEVNULL, check=True)

        runs = {
            "koldern": lambda: merge([koldern, "BIG.STV", "."], work, vols),
            "bare loop": shell([bare, "sync", out] + vols),
            "bare, no sync": shell([bare, "nosync", out] + vols),
            "tail -c +15": shell(["sh", "-c", 'for f in "$@"; do tail -c +15 "$f"; done > BIG.ST', "sh"] + vols),
        }
        secs = {name: [] for name in runs}
        order = list(runs)
        for r in range(args.rounds):
            for name in order if r % 2 == 0 else reversed(order):
                secs[name].append(timed(runs[name], out))
                if os.path.getsize(out) != total:
                    sys.exit("%s wrote %d bytes, not %d" % (name, os.path.getsize(out), total))
        # A few runs each: the peak moves by some pages from run to run
        # with where the libraries land.
        rss_runs = max(3, args.rounds)
        big_rss = [int(merge([peak, koldern, "BIG.STV", "."], work, vols).split()[-1]) for _ in range(rss_runs)]
        tiny_rss = [int(merge([peak, koldern, "BIG.STV", "."], tiny, tiny_vols).split()[-1]) for _ in range(rss_runs)]

        mib = total / (1 << 20)
        # The fastest round shows what each can do; the median, what it did.
        best = {name: mib / min(v) for name, v in secs.items()}
        med = {name: mib / statistics.median(v) for name, v in secs.items()}
        print("set: %d MiB in %d volumes, %d rounds" % (args.mib, args.volumes, args.rounds))
        print("%-14s %12s %12s %10s" % ("", "best MiB/s", "median MiB/s", "slowest s"))
        for name, v in secs.items():
            print("%-14s %12.0f %12.0f %10.3f" % (name, best[name], med[name], max(v)))
        for other in ("bare loop", "bare, no sync", "tail -c +15"):
            print("koldern / %s: %.3f best, %.3f median" % (other, best["koldern"] / best[other],
                                                            med["koldern"] / med[other]))
        print("koldern peak resident memory, %d runs each (%d volumes): %d-%d KiB for 10 bytes, %d-%d KiB for %d MiB"
              % (rss_runs, args.volumes, min(tiny_rss), max(tiny_rss), min(big_rss), max(big_rss), args.mib))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
