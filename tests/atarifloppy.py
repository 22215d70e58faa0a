"""Floppy disk images as the Atari ST formats them, for the TOS tests: an
empty 720K disk (double-sided 3.5", 80 tracks of 9 sectors, two sectors a
cluster, 112 root entries, two FATs of five sectors), with a serial number
of its own in the boot sector, by which TOS tells one disk from another,
and the extended BPB that fsck.fat wants, in bytes TOS never reads; and the
files read back from one by their cluster chains."""

import struct

SECTOR = 512
SECTORS = 1440
PER_CLUSTER = 2
FAT, FATS, FAT_SECTORS = 1, 2, 5
ROOT, ROOTENTRIES = FAT + FATS * FAT_SECTORS, 112
DATA = ROOT + ROOTENTRIES * 32 // SECTOR  # the sector of cluster 2, the first one
CLUSTERS = (SECTORS - DATA) // PER_CLUSTER
ROOM = CLUSTERS * PER_CLUSTER * SECTOR  # the bytes an empty disk holds


def make(serial):
    """An empty disk; serial (0 to 2^24-1) tells it apart."""
    img = bytearray(SECTORS * SECTOR)
    struct.pack_into("<2s6s3sHBHBHHBHHHI", img, 0, b"\x60\x38", b"KOLDRN", serial.to_bytes(3, "little"), SECTOR,
                     PER_CLUSTER, FAT, FATS, ROOTENTRIES, SECTORS, 0xF9, FAT_SECTORS, 9, 2, 0)
    struct.pack_into("<IBBBI11s8s", img, 32, 0, 0, 0, 0x29, serial, b"KOLDERN    ", b"FAT12   ")
    for k in range(FATS):
        at = (FAT + k * FAT_SECTORS) * SECTOR
        img[at:at + 3] = b"\xF9\xFF\xFF"
    return bytes(img)


def next_cluster(img, n):
    at = FAT * SECTOR + n * 3 // 2
    v = int.from_bytes(img[at:at + 2], "little")
    return v >> 4 if n & 1 else v & 0xFFF


def dos_name(name):
    base, _, ext = name.upper().partition(".")
    return base.ljust(8).encode() + ext.ljust(3).encode()


def names(img):
    """The names of the files in the root directory."""
    out = []
    for i in range(ROOTENTRIES):
        e = img[ROOT * SECTOR + 32 * i:][:32]
        if e[0] == 0:
            break
        if e[0] != 0xE5 and not e[11] & 0x18:
            out.append((e[:8].decode().rstrip() + "." + e[8:11].decode().rstrip()).rstrip("."))
    return out


def read(img, name):
    """The bytes of a file in the root directory, or None."""
    for i in range(ROOTENTRIES):
        e = img[ROOT * SECTOR + 32 * i:][:32]
        if e[:11] == dos_name(name):
            cluster, size = struct.unpack_from("<HI", e, 26)
            out = b""
            while 2 <= cluster < 0xFF8 and len(out) < size:
                at = (DATA + (cluster - 2) * PER_CLUSTER) * SECTOR
                out += img[at:at + PER_CLUSTER * SECTOR]
                cluster = next_cluster(img, cluster)
            return out[:size]
    return None
