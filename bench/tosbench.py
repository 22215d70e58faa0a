#!/usr/bin/env python3
"""Benchmark of the TOS programs in emulated time: merging and splitting a
737,280-byte image (a 720K floppy's) on drive C:, against bare loops of
32000-byte Fread and Fwrite calls (bench/tosloop.cpp).

Each run goes through tests/tosrun.py on Hatari's 8 MHz ST with EmuTOS; the
launcher reads the ST's 200 Hz counter (_hz_200) just before its Pexec and
just after, so a figure is the program's whole run as the ST sees it: its
loading, its work and its end, in 5 ms ticks. Drive C: is a host directory
(Hatari's GEMDOS drive), so a transfer costs the ST only its calls; what is
measured is the programs' own work around the transfers. The split cuts
the image into volumes of 360K (three) and reads each back; its loop
copies the image and reads the copy back and compares it. The merge joins
those three volumes into one image; its loop copies the image.

    python3 bench/tosbench.py --build build-atari [--rounds 3]

It needs KOLDERN_EMUTOS (the ROM) as tosrun.py does; the programs and the
launcher come from the build directory.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "tests", "tosrun.py")
SIZE = 737280


def image():
    return bytes((i * 29 + 3 + (i >> 11)) & 0xFF for i in range(SIZE))


def timed(build, program, args, cwd, stdin=b""):
    """The run's length in ticks; fails unless it ends with status 0."""
    ticks = os.path.join(cwd, "..", "ticks")
    env = dict(os.environ, TOSRUN_LAUNCHER=os.path.join(build, "TOSLAUNCH.PRG"), TOSRUN_TICKS=ticks)
    r = subprocess.run([sys.executable, RUN, os.path.join(build, program)] + args, input=stdin, cwd=cwd, env=env,
                       capture_output=True)
    if r.returncode != 0:
        sys.exit("%s %s: status %d\n%s%s" % (program, " ".join(args), r.returncode, r.stdout.decode(errors="replace"),
                                               r.stderr.decode(errors="replace")))
    with open(ticks) as f:
        return int(f.read())


def clean(d):
    for sub in ("o", "m"):
        p = os.path.join(d, sub)
        for name in os.listdir(p):
            os.unlink(os.path.join(p, name))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-atari")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    runs = {"KOLSPLIT (360K volumes, read back)": [], "bare loop: copy, read back, compare": [],
            "KOLDERN (three volumes)": [], "bare loop: copy": []}
    with tempfile.TemporaryDirectory(prefix="tosbench-") as tmp:
        d = os.path.join(tmp, "c")
        for sub in ("", "o", "m"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        img = image()
        with open(os.path.join(d, "DEMO.ST"), "wb") as f:
            f.write(img)
        keys = list(runs)
        for _ in range(a.rounds):
            clean(d)
            runs[keys[0]].append(timed(build, "KOLSPLIT.TTP", ["DEMO.ST", "o", "360K"], d, b"\r\n" * 4))
            runs[keys[2]].append(timed(build, "KOLDERN.TTP", ["o\\DEMO.STV", "m"], d, b"\r\n" * 4))
            with open(os.path.join(d, "m", "DEMO.ST"), "rb") as f:
                if f.read() != img:
                    sys.exit("the merge did not give the image back")
            runs[keys[1]].append(timed(build, "TOSLOOP.TTP", ["verify", "DEMO.ST", "o\\LOOP.ST"], d))
            runs[keys[3]].append(timed(build, "TOSLOOP.TTP", ["copy", "DEMO.ST", "m\\LOOP.ST"], d))
    print("%d rounds, %d bytes, emulated time of an 8 MHz ST (200 Hz ticks)" % (a.rounds, SIZE))
    print("| | best ticks | median | best s | KiB/s (best) |")
    print("|---|---|---|---|---|")
    for name, t in runs.items():
        best = min(t)
        print("| %s | %d | %d | %.2f | %.0f |" % (name, best, statistics.median(t), best / 200,
                                                 SIZE / 1024 / (best / 200)))
    print("KOLSPLIT / its loop: %.2f; KOLDERN / its loop: %.2f" % (min(runs[keys[0]]) / min(runs[keys[1]]),
                                                                  min(runs[keys[2]]) / min(runs[keys[3]])))


if __name__ == "__main__":
    main()
