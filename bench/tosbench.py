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
import struct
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


# The hard disk: 32 MiB on ACSI unit 0, one FAT16 partition (type 06h)
# from sector 2048 in a DOS partition table, which EmuTOS's own driver
# takes as drive C:; 2 KiB clusters.
HD_SECTORS, HD_START = 65536, 2048
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def hard_disk(path, files):
    """A fresh hard disk at path with folders O and M and the files
    {name: bytes} in its root."""
    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x06, b"\0\0\0", HD_START, HD_SECTORS - HD_START)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.write(mbr)
        f.truncate(HD_SECTORS * 512)
    part = "%s@@%d" % (path, HD_START * 512)
    subprocess.run(["mformat", "-i", part, "-T", str(HD_SECTORS - HD_START), "-h", "16", "-s", "32", "-H",
                    str(HD_START), "-c", "4", "::"], check=True, env=MTOOLS)
    subprocess.run(["mmd", "-i", part, "::O", "::M"], check=True, env=MTOOLS)
    for name, data in files.items():
        src = path + ".file"
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", part, src, "::" + name], check=True, env=MTOOLS)
        os.unlink(src)


def read_hd(path, name):
    return subprocess.run(["mtype", "-i", "%s@@%d" % (path, HD_START * 512), "::" + name], check=True, env=MTOOLS,
                          capture_output=True).stdout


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
            hard_disk(disk, {"DEMO.ST": img})
            runs[KEYS[0]].append(timed(build, "KOLSPLIT.TTP", ["C:\\DEMO.ST", "C:\\O", "360K"], d, b"\r\n" * 4))
            vols = vols or [read_hd(disk, "O/DEMO.ST" + x) for x in ("V", "0", "1")]
            hard_disk(disk, {"DEMO.ST": img})
            runs[KEYS[1]].append(timed(build, "TOSLOOP.TTP", ["verify", "C:\\DEMO.ST", "C:\\O\\LOOP.ST"], d))
            hard_disk(disk, {"DEMO.ST": img})
            runs[KEYS[2]].append(timed(build, "TOSLOOP.TTP", ["split", "C:\\DEMO.ST", "368640"]
                                       + ["C:\\O\\LOOP.%d" % k for k in range(3)], d))
            with_vols = {"DEMO.ST": img, "O/DEMO.STV": vols[0], "O/DEMO.ST0": vols[1], "O/DEMO.ST1": vols[2]}
            hard_disk(disk, with_vols)
            runs[KEYS[3]].append(timed(build, "KOLDERN.TTP", ["C:\\O\\DEMO.STV", "C:\\M"], d, b"\r\n" * 4))
            if read_hd(disk, "M/DEMO.ST") != img:
                sys.exit("the merge did not give the image back")
            hard_disk(disk, with_vols)
            runs[KEYS[4]].append(timed(build, "TOSLOOP.TTP", ["copy", "C:\\DEMO.ST", "C:\\M\\LOOP.ST"], d))
            hard_disk(disk, with_vols)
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
