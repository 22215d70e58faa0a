#!/usr/bin/env python3
"""Benchmark: koldern and kolsplit against the limit of their buffer.

The merge: builds a volume set (default 1 GiB in 16 volumes), then in each
round, in alternating order, merges it with koldern, with a bare loop of one
32000-byte read and one write per chunk (once with the sync of the output
that koldern makes before its total, once without), and with `tail -c +15`
per volume; prints the best and median MiB/s of each, koldern's ratio to the
others, and koldern's peak resident memory for a 10-byte set and for the
large one.

The split (--part split): splits an image of the same size into as many
volumes with kolsplit, which syncs each volume and reads it back past the
system's cache, and with a bare loop that does the same durable work in
32000-byte chunks (splitloop.c: write, fsync, close, then posix_fadvise
DONTNEED and a read-back compared with the image), once with the read-back,
once with the read-back in the 16000-byte halves that kolsplit's one buffer
allows, and once without; prints the best and median MiB/s of each, kolsplit's time
against the loop's, what the read-back costs, and kolsplit's peak resident
memory for a tiny image and for the large one. Between two volumes the
benchmark moves the one just written aside, as a user changes the disk.

    python3 bench/bench.py --koldern build/koldern [--mib 1024] [--volumes 16] [--rounds 5]
    python3 bench/bench.py --part split --kolsplit build/kolsplit [--dir DIR] ...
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


def split(cmd, cwd, outdir):
    """Runs kolsplit, moving each volume aside to outdir/volNNN when the
    next disk is asked for, and the last at the end. Returns what the
    command printed on standard error."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen, k = b"", 0

    def move_aside():
        nonlocal k
        name = seen.rsplit(b"Volume file name: ", 1)[1].split(b"\n", 1)[0].decode()
        os.replace(os.path.join(cwd, name), os.path.join(outdir, "vol%03d" % k))
        k += 1

    while True:
        chunk = p.stdout.read1(4096)
        if not chunk:
            break
        seen += chunk
        if seen.endswith(b"Press ENTER when ready..."):
            move_aside()
            p.stdin.write(b"\n")
            p.stdin.flush()
            seen = seen[-4096:]
    err = p.stderr.read()
    if p.wait() != 0 or b"Total bytes = " not in seen:
        sys.exit("kolsplit failed: %r" % seen[-300:])
    move_aside()
    return err


def set_bytes(outdir):
    return sum(os.path.getsize(os.path.join(outdir, f)) for f in os.listdir(outdir))


def write_image(path, total):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        left = total
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def bench_split(args, work, cc, peak):
    kolsplit = os.path.abspath(args.kolsplit)
    loop = os.path.join(work, "splitloop")
    subprocess.run([cc, "-O2", "-o", loop, os.path.join(HERE, "splitloop.c")], check=True)
    total = args.mib << 20
    write_image(os.path.join(work, "IMG.ST"), total)
    size = -(-total // args.volumes) + 14
    out = os.path.join(work, "out")
    moved = os.path.join(work, "moved")
    os.mkdir(out)
    os.mkdir(moved)

    def clear():
        for d in (out, moved):
            for f in os.listdir(d):
                os.unlink(os.path.join(d, f))

    runs = {
        "kolsplit": (lambda: split([kolsplit, "IMG.ST", "out", str(size)], work, moved), moved),
        "loop, read-back": (lambda: subprocess.run([loop, "readback", "IMG.ST", str(size), out], cwd=work,
                                                   check=True), out),
        "loop, halves": (lambda: subprocess.run([loop, "halves", "IMG.ST", str(size), out], cwd=work, check=True),
                         out),
        "loop, no read-back": (lambda: subprocess.run([loop, "noreadback", "IMG.ST", str(size), out], cwd=work,
                                                      check=True), out),
    }
    secs = {name: [] for name in runs}
    order = list(runs)
    for r in range(args.rounds):
        for name in order if r % 2 == 0 else reversed(order):
            clear()
            start = time.perf_counter()
            runs[name][0]()
            secs[name].append(time.perf_counter() - start)
            got = set_bytes(runs[name][1])
            if got != total + 14 * args.volumes:
                sys.exit("%s wrote %d bytes, not %d" % (name, got, total + 14 * args.volumes))
    rss_runs = max(3, args.rounds)
    big_rss = []
    for _ in range(rss_runs):
        clear()
        big_rss.append(int(split([peak, kolsplit, "IMG.ST", "out", str(size)], work, moved).split()[-1]))
    # The same number of volumes, so that only the amount of data differs.
    tiny = os.path.join(work, "TINY.ST")
    with open(tiny, "wb") as f:
        f.write(os.urandom(args.volumes))
    tiny_rss = []
    for _ in range(rss_runs):
        clear()
        tiny_rss.append(int(split([peak, kolsplit, "TINY.ST", "out", "15"], work, moved).split()[-1]))
    clear()

    mib = total / (1 << 20)
    best = {name: mib / min(v) for name, v in secs.items()}
    med = {name: mib / statistics.median(v) for name, v in secs.items()}
    print("split: %d MiB into %d volumes of %d bytes, %d rounds" % (args.mib, args.volumes, size, args.rounds))
    print("%-20s %12s %12s %10s" % ("", "best MiB/s", "median MiB/s", "slowest s"))
    for name, v in secs.items():
        print("%-20s %12.0f %12.0f %10.3f" % (name, best[name], med[name], max(v)))
    # Times, so that 1.10 means a tenth slower.
    print("kolsplit time / loop time with the read-back: %.3f best, %.3f median"
          % (best["loop, read-back"] / best["kolsplit"], med["loop, read-back"] / med["kolsplit"]))
    print("read-back in 16000-byte halves / in 32000-byte chunks, loop time: %.3f best, %.3f median"
          % (best["loop, read-back"] / best["loop, halves"], med["loop, read-back"] / med["loop, halves"]))
    print("read-back cost, loop with it / without: %.3f best, %.3f median (%.2f s per GiB at the median)"
          % (best["loop, no read-back"] / best["loop, read-back"], med["loop, no read-back"] / med["loop, read-back"],
             (statistics.median(secs["loop, read-back"]) - statistics.median(secs["loop, no read-back"])) / mib * 1024))
    print("kolsplit peak resident memory, %d runs each (%d volumes): %d-%d KiB for %d bytes, %d-%d KiB for %d MiB"
          % (rss_runs, args.volumes, min(tiny_rss), max(tiny_rss), args.volumes, min(big_rss), max(big_rss), args.mib))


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
    ap.add_argument("--kolsplit", default=os.path.join(HERE, "..", "build", "kolsplit"))
    ap.add_argument("--part", choices=("merge", "split", "both"), default="merge")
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
        if args.part in ("split", "both"):
            bench_split(args, work, cc, peak)
            if args.part == "split":
                return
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
