"""Writes the hand-made seeds of the split target's corpus:

    python3 fuzz/make_split_corpus.py fuzz/corpus-split

The input format is described at the top of fuzz_split.cpp. The other inputs
in the corpus are ones a campaign found new coverage with
(fuzz_split -merge=1 fuzz/corpus-split NEW_CORPUS).
"""

import hashlib
import struct
import sys
from pathlib import Path

ARGS, FILL, ONE_ARG, PROMPTED = 0, 1, 2, 3
IMAGES = ["IMG.ST", "d/IMG.x.ST", "IMG.ST3", "./IMG.STV", "img//IMG.ST5", "missing.ST", "d", "IMG"]
DESTS = ["a", "a/", "", ".", "img", "img/", "nodir", "./a"]
READ, WRITE, SYNC, CLOSE, CREATE, ALLOC, ROOM, SEEK, OPEN, FLIP, REMOVE = range(11)
NEW, SAME, BACK, OLDER = range(4)
TEN_BACK = BACK
VIRTUAL = 12  # the link field that, with pattern 0xFF, makes a virtual image past 4 GiB


def seed(start=ARGS, image="IMG.ST", dest="a", length=1000, size=b"", room=0, limit=0, enters=255,
         faults=(), disks=b"", two_sets=False, older_first=False, link=15, pattern=7):
    head = bytes([start | IMAGES.index(image) << 2 | DESTS.index(dest) << 5,
                  len(faults) | two_sets << 2 | older_first << 3 | link << 4])
    head += struct.pack("<I", length)[:3] + bytes([pattern]) + struct.pack("<H", room) + bytes([limit, enters])
    head += bytes([len(size)]) + size
    for op, nth, part, short in faults:
        head += bytes([op | (0x80 if short else 0)]) + struct.pack("<I", nth - 1)[:3] + struct.pack("<H", part)
    return head + disks


def disk(choice, room=0):
    """A disk prompt's answer: which disk goes in, and a new disk's room
    class (1-15: 11 + r bytes; 16-63: (r - 15)^3 * 8 bytes), or for BACK
    how many volumes back (0: ten)."""
    return bytes([choice | room << 2])


def back(n):
    """The disk of the volume n back put in again."""
    return disk(BACK, n)


def link(n):
    """A new disk with, under the name asked for, a symbolic link to the
    volume n back (to the image when there is none; 30: to an older file;
    31: a copy of the image instead)."""
    return disk(SAME, 2 * n)


def text(t, then=disk(NEW)):
    """Text typed before this prompt's ENTER ("y", "y\\0n" with a zero byte,
    100 characters, 79 characters), and the disk put in."""
    return disk(SAME, 1 | ["y", "y\\0n", "long", "79"].index(t) << 1) + then


SEEDS = {
    "chunks": seed(length=100000, size=b"20000"),
    "fill": seed(start=FILL, length=100000, room=30000),
    "fill-older": seed(start=FILL, length=5000, room=2000, older_first=True),
    "one-byte-volumes": seed(length=30, size=b"15"),
    "exact-multiple": seed(length=200, size=b"114"),
    "empty": seed(length=0, size=b"1K"),
    "kilo-mega": seed(length=70000, size=b"64k") + b"",
    "mega": seed(length=3000, size=b"1M"),
    "fixed-disk-cycle": seed(dest="img", length=200, size=b"20", enters=3),
    "same-disk-cycle": seed(length=1200, size=b"114", enters=20, disks=disk(SAME) * 11 + disk(NEW)),
    "same-disk-end": seed(length=1200, size=b"114", enters=0, disks=disk(SAME) * 12),
    "ten-back": seed(length=1500, size=b"114", disks=disk(NEW) * 10 + disk(TEN_BACK) + disk(NEW)),
    "older-file": seed(start=FILL, length=3000, room=1000, disks=disk(OLDER) * 4),
    "small-rooms": seed(start=FILL, length=400, room=100, disks=disk(NEW, 3) + disk(NEW, 4) + disk(NEW, 1)),
    "no-room": seed(length=400, size=b"100", disks=disk(NEW, 5)),
    "small-rooms-go-on": seed(start=FILL, length=40, room=20, disks=disk(NEW, 4) * 3 + disk(NEW, 5) + disk(OLDER, 1)),
    "flip": seed(length=5000, size=b"2000", faults=[(FLIP, 4, 0x0107, False)]),
    "flip-end": seed(length=5000, size=b"2000", enters=1, disks=disk(SAME) * 3,
                     faults=[(FLIP, 2, 3, False), (FLIP, 5, 3, False)]),
    "flip-header": seed(length=500, size=b"100", faults=[(FLIP, 1, 5, False)]),
    "write-short": seed(length=5000, size=b"2000", faults=[(WRITE, 3, 100, True)]),
    "write-fail": seed(length=5000, size=b"2000", faults=[(WRITE, 5, 0, False)]),
    "sync-fail": seed(length=5000, size=b"2000", faults=[(SYNC, 2, 0, False)]),
    "close-fail": seed(length=5000, size=b"2000", faults=[(CLOSE, 3, 0, False)]),
    "read-fail": seed(length=50000, size=b"20000", faults=[(READ, 4, 10, False)]),
    "read-short": seed(length=50000, size=b"20000", faults=[(READ, 5, 100, True)]),
    "room-fail": seed(start=FILL, length=5000, room=2000, faults=[(ROOM, 2, 0, False)]),
    "seek-fail": seed(length=5000, size=b"2000", faults=[(SEEK, 3, 0, False)]),
    "open-fail": seed(length=5000, size=b"2000", faults=[(OPEN, 2, 0, False)]),
    "create-fail": seed(length=5000, size=b"2000", faults=[(CREATE, 2, 0, False)]),
    "alloc-fail": seed(length=5000, size=b"2000", faults=[(ALLOC, 1, 0, False)]),
    "limit": seed(start=FILL, length=5000, limit=30),
    "limit-size": seed(length=5000, size=b"1000", limit=30),
    "one-arg": seed(start=ONE_ARG, length=3000, size=b"1000"),
    "one-arg-fill": seed(start=ONE_ARG, length=3000, room=1000),
    "prompted-two": seed(start=PROMPTED, length=3000, size=b"1000", two_sets=True),
    "prompted-fixed": seed(start=PROMPTED, dest="", length=3000, size=b"1000", two_sets=True),
    "dest-fixed": seed(dest="img/", image="d/IMG.x.ST", length=3000, size=b"1000"),
    "dest-current": seed(dest=".", image="IMG", length=3000, size=b"1000"),
    "dest-spelled": seed(dest="./a", length=3000, size=b"1000"),
    "link": seed(dest="img", length=3000, size=b"1000", link=1),
    "link-unused": seed(dest="img", length=300, size=b"1000", link=5),
    "spelling-stepped": seed(dest="", image="IMG.ST3", length=3000, size=b"500"),
    "spelling-first": seed(dest="", image="./IMG.STV", length=3000, size=b"500"),
    "spelling-slashes": seed(dest="img", image="img//IMG.ST5", length=3000, size=b"300"),
    "missing": seed(image="missing.ST", size=b"1000"),
    "directory": seed(image="d", size=b"1000"),
    "no-dest": seed(dest="nodir", size=b"1000"),
    "too-many": seed(length=40000, size=b"15"),
    "max-volumes": seed(start=FILL, length=32768, room=15),
    "max-volumes-past": seed(start=FILL, length=32769, room=15),
    # A disk that cannot take the volume: the same volume is asked for again.
    "write-fail-again": seed(length=5000, size=b"2000", faults=[(WRITE, 3, 700, False)]),
    "write-short-again": seed(length=50000, size=b"40000", faults=[(WRITE, 3, 100, True)]),
    "sync-fail-again": seed(length=5000, size=b"2000", faults=[(SYNC, 1, 0, False)]),
    "close-fail-again": seed(length=5000, size=b"2000", faults=[(CLOSE, 2, 0, False)]),
    "create-fail-again": seed(length=5000, size=b"2000", faults=[(CREATE, 1, 0, False)]),
    "no-room-again": seed(length=400, size=b"100", disks=disk(NEW, 5) + disk(NEW, 5) + disk(NEW)),
    "fill-no-room-again": seed(start=FILL, length=400, room=100, disks=disk(NEW, 1) + disk(NEW, 2) + disk(NEW, 20)),
    "no-room-first": seed(length=400, size=b"100", room=50),
    "fixed-disk-no-room": seed(dest="img", length=400, size=b"100", room=250, enters=2),
    "full-disk-room-unknown": seed(length=3000, size=b"1000", room=500, faults=[(ROOM, 1, 0, False)]),
    "no-disk-after-fail": seed(length=5000, size=b"2000", enters=1, faults=[(WRITE, 4, 0, False)]),
    "no-disk-first": seed(length=400, size=b"100", room=50, enters=0),
    "remove-fails": seed(length=5000, size=b"2000", faults=[(WRITE, 3, 10, False), (REMOVE, 1, 0, False)]),
    "remove-fails-no-room": seed(length=400, size=b"100", disks=disk(NEW, 5), faults=[(REMOVE, 1, 0, False)]),
    "read-fail-removed": seed(length=50000, size=b"40000", faults=[(READ, 2, 0, False)]),
    "read-back-fail-removed": seed(length=5000, size=b"2000", faults=[(READ, 4, 0, False)]),
    "read-fail-remove-fails": seed(length=50000, size=b"40000", faults=[(READ, 2, 0, False), (REMOVE, 1, 0, False)]),
    # A byte changed on its way to the disk, anywhere in a volume: in the
    # first half-buffer of the payload, past it, in a later chunk, the last.
    "flip-second-half": seed(length=100000, size=b"70000", faults=[(FLIP, 2, 20000, False)]),
    "flip-later-chunk": seed(length=100000, size=b"70000", faults=[(FLIP, 3, 31999, False)]),
    "flip-last-byte": seed(length=100000, size=b"70000", faults=[(FLIP, 4, 0x40FF, False)]),
    "flip-fill": seed(start=FILL, length=100000, room=60000, faults=[(FLIP, 2, 17000, False)]),
    # Any earlier volume on the disk is refused, by the disk put back or a
    # link to its file.
    "twenty-back": seed(length=3000, size=b"114", disks=disk(NEW) * 20 + back(20) + disk(NEW)),
    "thirty-back-fill": seed(start=FILL, length=1400, room=54, disks=disk(NEW) * 30 + back(30) + disk(NEW)),
    "back-other-name": seed(length=3000, size=b"114", disks=disk(NEW) * 5 + back(3) + disk(NEW)),
    "link-earlier": seed(length=3000, size=b"114", disks=disk(NEW) * 14 + link(12) + disk(NEW)),
    "link-last": seed(start=FILL, length=3000, room=200, disks=disk(NEW) * 3 + link(1) + disk(NEW)),
    "link-fixed-disk": seed(dest="img", length=300, size=b"114", enters=3, disks=link(1)),
    "link-image-later": seed(length=3000, size=b"114", disks=disk(NEW) + link(5)),
    "copy-image-later": seed(length=3000, size=b"114", disks=disk(NEW) * 2 + link(31)),
    "link-older": seed(length=3000, size=b"114", disks=link(30) + disk(NEW)),
    "link-earlier-unreadable": seed(length=3000, size=b"114", disks=disk(NEW) * 12 + link(11) + disk(NEW),
                                    faults=[(READ, 62, 0, False)]),
    # Text typed before ENTER answers only its own prompt.
    "typed-y": seed(length=3000, size=b"1000", disks=text("y") + text("y\\0n")),
    "typed-long": seed(length=3000, size=b"1000", enters=2, disks=text("long") + text("79")),
    "typed-long-retry": seed(length=400, size=b"100", enters=3,
                             disks=text("long", disk(NEW, 5)) + text("79", disk(NEW, 5))),
    "typed-prompted": seed(start=PROMPTED, length=3000, size=b"1000", two_sets=True,
                           disks=text("long") + text("y") + text("79") + text("y\\0n")),
    # A virtual image past 4 GiB: a filled disk of more than 4 GiB takes a
    # header and 2^32 - 1 bytes.
    "virtual-fill-cap": seed(start=FILL, length=3000, link=VIRTUAL, pattern=0xFF),
    "virtual-fill-limit": seed(start=FILL, length=2000, link=VIRTUAL, pattern=0xFF, room=8000, limit=70),
    "virtual-fixed-back": seed(length=2000, size=b"300M", link=VIRTUAL, pattern=0xFF, room=400,
                               disks=disk(NEW) * 10 + back(10) + disk(NEW)),
    "virtual-flip": seed(start=FILL, length=100, link=VIRTUAL, pattern=0xFF, faults=[(FLIP, 100000, 25000, False)]),
}
for bad in [b"0", b"14", b"-5", b"1.5M", b"12Q", b"0x100", b" 20", b"20 ", b"5000M", b"99999999999999999999"]:
    SEEDS["size-" + hashlib.sha1(bad).hexdigest()[:8]] = seed(length=1000, size=bad)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for data in SEEDS.values():
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)


if __name__ == "__main__":
    main()
