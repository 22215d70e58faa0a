"""Floppy disk images for the DOS tests: an empty or filled 160 KB FAT12
disk (single-sided 5.25", one 512-byte sector per cluster, files in the root
directory), and the files read back from one by their cluster chains."""

import struct

SECTOR = 512
SECTORS = 320
FAT, FATS = 1, 2  # first sector of the first FAT, one sector each
ROOT, ROOTENTRIES = 3, 64  # four sectors of 32-byte entries
DATA = 7  # the sector of cluster 2, the first one
CLUSTERS = SECTORS - DATA


def dos_name(name):
    base, _, ext = name.upper().partition(".")
    return base.ljust(8).encode() + ext.ljust(3).encode()


def next_cluster(img, n):
    at = FAT * SECTOR + n * 3 // 2
    v = int.from_bytes(img[at:at + 2], "little")
    return v >> 4 if n & 1 else v & 0xFFF


def make(files=()):
    """An image holding files, (name, bytes) pairs, one after the other."""
    img = bytearray(SECTORS * SECTOR)
    struct.pack_into("<3s8sHBHBHHBHHHI", img, 0, b"\xEB\x3C\x90", b"KOLDERN ", SECTOR, 1, FAT, FATS,
                     ROOTENTRIES, SECTORS, 0xFE, 1, 8, 1, 0)
    img[510:512] = b"\x55\xAA"
    fat = [0xFFE, 0xFFF] + [0] * CLUSTERS
    free = 2
    for i, (name, data) in enumerate(files):
        n = -(-len(data) // SECTOR)
        assert free + n <= len(fat), "the files do not fit"
        for k in range(n):
            fat[free + k] = free + k + 1 if k < n - 1 else 0xFFF
        at = (DATA + free - 2) * SECTOR
        img[at:at + len(data)] = data
        struct.pack_into("<11sB10xHHHI", img, ROOT * SECTOR + 32 * i, dos_name(name), 0x20, 0, 0x21,
                         free if n else 0, len(data))
        free += n
    fat += [0] * (len(fat) & 1)
    packed = b"".join(bytes([a & 0xFF, a >> 8 | (b & 0xF) << 4, b >> 4]) for a, b in zip(fat[::2], fat[1::2]))
    for k in range(FATS):
        at = (FAT + k) * SECTOR
        img[at:at + len(packed)] = packed
    return bytes(img)


def entry(img, name):
    """The 32-byte directory entry of a file in the root directory, or None."""
    for i in range(ROOTENTRIES):
        found = img[ROOT * SECTOR + 32 * i:][:32]
        if found[:11] == dos_name(name):
            return found
    return None


def read(img, name):
    """The bytes of a file in the root directory, or None."""
    found = entry(img, name)
    if found is None:
        return None
    cluster, size = struct.unpack_from("<HI", found, 26)
    out = b""
    while 2 <= cluster < 0xFF8 and len(out) < size:
        at = (DATA + cluster - 2) * SECTOR
        out += img[at:at + SECTOR]
        cluster = next_cluster(img, cluster)
    return out[:size]


def attributes(img, name):
    """The attribute byte of a file in the root directory."""
    return entry(img, name)[11]
