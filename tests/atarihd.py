"""Hard disk images for the TOS tests and the benchmark: a DOS partition
table with one FAT16 partition (type 06h) from sector 2048, which EmuTOS's
own ACSI driver takes as drive C: (tosrun.py's TOSRUN_ACSI), made and read
with mtools."""

import os
import re
import struct
import subprocess

START = 2048  # the partition's first sector
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def part(path):
    return "%s@@%d" % (path, START * 512)


def make(path, files, sectors=65536, cluster=4, folders=()):
    """A fresh disk of sectors 512-byte sectors at path, clusters of cluster
    sectors, with the folders given and the files {name: bytes}."""
    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x06, b"\0\0\0", START, sectors - START)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.write(mbr)
        f.truncate(sectors * 512)
    subprocess.run(["mformat", "-i", part(path), "-T", str(sectors - START), "-h", "16", "-s", "32", "-H",
                    str(START), "-c", str(cluster), "::"], check=True, env=MTOOLS)
    if folders:
        subprocess.run(["mmd", "-i", part(path)] + ["::" + d for d in folders], check=True, env=MTOOLS)
    for name, data in files.items():
        src = path + ".file"
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", part(path), src, "::" + name], check=True, env=MTOOLS)
        os.unlink(src)


def read(path, name):
    """The bytes of a file on the disk."""
    return subprocess.run(["mtype", "-i", part(path), "::" + name], check=True, env=MTOOLS,
                          capture_output=True).stdout


def names(path, folder=""):
    """The names of the files in a folder of the disk."""
    out = subprocess.run(["mdir", "-b", "-i", part(path), "::" + folder], env=MTOOLS, capture_output=True).stdout
    return sorted(os.path.basename(n.decode().rstrip("/")) for n in out.split())


def free(path):
    """The bytes free on the disk, as DOS counts them: free clusters times
    the bytes of one."""
    out = subprocess.run(["mdir", "-i", part(path), "::"], check=True, env=MTOOLS, capture_output=True,
                         text=True).stdout
    m = re.search(r"([\d ]+) bytes free", out)
    return int(m.group(1).replace(" ", "")) if m else None
