#!/usr/bin/env python3
"""Benchmark of the TOS programs in emulated time: merging and splitting a
737,280-byte image (a 720K floppy's) on drive C:, against bare loops of
32000-byte Fread and Fwrite calls (bench/tosloop.cpp).

Each run goes through tests/tosrun.py on Hatari's 8 MHz ST with EmuTOS; the
launcher reads the ST's 200 Hz counter (_hz_200) just before its Pexec and
just after, so a figure is the program's whole run as the ST sees it: its
loading, its work and its end, in 5 ms ticks. Drive C: is either Hatari's
GEMDOS drive (--disk gemdos), a host directory where a transfer costs the
ST only its call, so that what is measured is the programs' own work around
the transfers; or a hard disk (--disk acsi): a FAT16 partition on ACSI, read
and written by EmuTOS's own GEMDOS and driver as on an ST with a hard disk,
each run starting from the same fresh disk (tests/atarihd.py).

The split cuts the image into volumes of 360K (three) and reads each back;
its loops copy the image into one file, or into three files of 360K, read
the copies back and compare them with the image. The merge joins those
three volumes into one image; its loops copy the image, or join the three
volume files.

    python3 bench/tosbench.py --build build-atari [--rounds 3] [--disk gemdos|acsi]

It needs KOLDERN_EMUTOS (the ROM) as tosrun.py does, and mtools for the
hard disk; the programs and the launcher come from the build directory.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "tests", "tosrun.py")
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import atarihd  # noqa: E402 (the tests' hard disks)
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


def on_acsi(build, rounds, img):
    """The four runs on the hard disk, each from the same disk: the image
    alone, or (for the merge) the image and its three volumes in O."""
    runs = {k: [] for k in KEYS}
    with tempfile.TemporaryDirectory(prefix="tosbench-") as tmp:
        d = os.path.join(tmp, "c")  # the current directory: the runner's own files beside it
        os.makedirs(d)
        disk = os.path.join(tmp, "hd.img")
        os.environ["TOSRUN_ACSI"] = disk
        vols = None
        for _ in range(rounds):
            atarihd.make(disk, {"DEMO.ST": img}, folders=("O", "M"))
            runs[KEYS[0]].append(timed(build, "KOLSPLIT.TTP", ["C:\\DEMO.ST", "C:\\O", "360K"], d, b"\r\n" * 4))
            vols = vols or [atarihd.read(disk, "O/DEMO.ST" + x) for x in ("V", "0", "1")]
            atarihd.make(disk, {"DEMO.ST": img}, folders=("O", "M"))
            runs[KEYS[1]].append(timed(build, "TOSLOOP.TTP", ["verify", "C:\\DEMO.ST", "C:\\O\\LOOP.ST"], d))
            atarihd.make(disk, {"DEMO.ST": img}, folders=("O", "M"))
            runs[KEYS[2]].append(timed(build, "TOSLOOP.TTP", ["split", "C:\\DEMO.ST", "368640"]
                                       + ["C:\\O\\LOOP.%d" % k for k in range(3)], d))
            with_vols = {"DEMO.ST": img, "O/DEMO.STV": vols[0], "O/DEMO.ST0": vols[1], "O/DEMO.ST1": vols[2]}
            atarihd.make(disk, with_vols, folders=("O", "M"))
            runs[KEYS[3]].append(timed(build, "KOLDERN.TTP", ["C:\\O\\DEMO.STV", "C:\\M"], d, b"\r\n" * 4))
            if atarihd.read(disk, "M/DEMO.ST") != img:
                sys.exit("the merge did not give the image back")
            atarihd.make(disk, with_vols, folders=("O", "M"))
            runs[KEYS[4]].append(timed(build, "TOSLOOP.TTP", ["copy", "C:\\DEMO.ST", "C:\\M\\LOOP.ST"], d))
            atarihd.make(disk, with_vols, folders=("O", "M"))
            runs[KEYS[5]].append(timed(build, "TOSLOOP.TTP", ["join", "C:\\M\\LOOP.ST"]
                                       + ["C:\\O\\DEMO.ST" + x for x in ("V", "0", "1")], d))
        del os.environ["TOSRUN_ACSI"]
    return runs


def on_gemdos(build, rounds, img):
    """The four runs on Hatari's GEMDOS drive, a host directory."""
    runs = {k: [] for k in KEYS}
    with tempfile.TemporaryDirectory(prefix="tosbench-") as tmp:
        d = os.path.join(tmp, "c")
        for sub in ("", "o", "m"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        with open(os.path.join(d, "DEMO.ST"), "wb") as f:
            f.write(img)
        for _ in range(rounds):
            clean(d)
            runs[KEYS[0]].append(timed(build, "KOLSPLIT.TTP", ["DEMO.ST", "o", "360K"], d, b"\r\n" * 4))
            runs[KEYS[3]].append(timed(build, "KOLDERN.TTP", ["o\\DEMO.STV", "m"], d, b"\r\n" * 4))
            with open(os.path.join(d, "m", "DEMO.ST"), "rb") as f:
                if f.read() != img:
                    sys.exit("the merge did not give the image back")
            runs[KEYS[1]].append(timed(build, "TOSLOOP.TTP", ["verify", "DEMO.ST", "o\\LOOP.ST"], d))
            runs[KEYS[2]].append(timed(build, "TOSLOOP.TTP", ["split", "DEMO.ST", "368640"]
                                       + ["o\\LOOP.%d" % k for k in range(3)], d))
            runs[KEYS[4]].append(timed(build, "TOSLOOP.TTP", ["copy", "DEMO.ST", "m\\LOOP.ST"], d))
            runs[KEYS[5]].append(timed(build, "TOSLOOP.TTP", ["join", "m\\LOOP.ST"]
                                       + ["o\\DEMO.ST" + x for x in ("V", "0", "1")], d))
    return runs


KEYS = ["KOLSPLIT (360K volumes, read back)", "bare loop: copy, read back, compare",
        "bare loop: three 360K files, read back, compared", "KOLDERN (three volumes)", "bare loop: copy",
        "bare loop: the three volumes joined"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-atari")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--disk", choices=("gemdos", "acsi"), default="gemdos")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    img = image()
    runs = (on_acsi if a.disk == "acsi" else on_gemdos)(build, a.rounds, img)
    print("%d rounds, %d bytes on C: (%s), emulated time of an 8 MHz ST (200 Hz ticks)"
          % (a.rounds, SIZE, "a hard disk on ACSI" if a.disk == "acsi" else "Hatari's GEMDOS drive"))
    print("| | best ticks | median | best s | KiB/s (best) |")
    print("|---|---|---|---|---|")
    for name, t in runs.items():
        best = min(t)
        print("| %s | %d | %d | %.2f | %.0f |" % (name, best, statistics.median(t), best / 200,
                                                 SIZE / 1024 / (best / 200)))
    best = {k: min(t) for k, t in runs.items()}
    print("KOLSPLIT / its loops: %.2f, %.2f; KOLDERN / its loops: %.2f, %.2f"
          % (best[KEYS[0]] / best[KEYS[1]], best[KEYS[0]] / best[KEYS[2]], best[KEYS[3]] / best[KEYS[4]],
             best[KEYS[3]] / best[KEYS[5]]))


if __name__ == "__main__":
    main()
