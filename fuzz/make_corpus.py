"""Writes the hand-made seeds of both corpora:

    python3 fuzz/make_corpus.py fuzz/corpus fuzz/corpus-virtual

The input format is described at the top of fuzz_merge.cpp. The other inputs
in the corpora are ones a campaign found new coverage or a planted fault with
(fuzz_merge -merge=1 fuzz/corpus NEW_CORPUS).
"""

import struct
import sys
from pathlib import Path

# byte 0: start (0 both names as arguments, 1 the first only, 2 none, the
# target typing the names of 1-4 images, 3 none, all typing the input's),
# first volume's name, destination, output before the run.
ARGS, ONE_ARG, PROMPTED, FREE = 0, 1, 2, 3
SRC = {"F.STV": 0, "F.ST": 1, "out/F.ST": 2, "d/F.x.ST0": 3}
DEST = {"out": 0, "": 1, "out/": 2, ".": 3}
ABSENT, THERE, IS_FIRST, EMPTY = 0, 1, 2, 3
READ, WRITE, SYNC, CLOSE, CREATE, ALLOC = range(6)

RAW, LEN, LAST, POINT = 1, 2, 4, 8
HOME, OUTPUT, ELSEWHERE, RUN = 0x00, 0x10, 0x20, 0x30


def setup(start=ARGS, src="F.STV", dest="out", out=ABSENT, faults=(), typed=b"", images=1):
    head = bytes([start | SRC[src] << 2 | DEST[dest] << 4 | out << 6, len(faults) | (images - 1) << 2])
    for op, nth, part, short in faults:
        head += bytes([op | (0x80 if short else 0)]) + struct.pack("<I", nth - 1)[:3] + struct.pack("<H", part)
    return head + bytes([len(typed)]) + typed


def vol(payload, ctl=0):
    """A volume of the byte-exact target: well-formed unless ctl says."""
    return bytes([ctl]) + struct.pack("<H", len(payload)) + payload


def run(count, ctl=0):
    return bytes([ctl | RUN]) + struct.pack("<H", count)


def big(length, ctl=0, header=b""):
    """A volume of the virtual target: a payload length, or a raw header."""
    return bytes([ctl]) + struct.pack("<I", length) + header


def three(**kw):
    return setup(**kw) + vol(b"A" * 300) + vol(b"B" * 20) + vol(b"C" * 7)


ENTER = b"\n\n"
SEEDS = {
    "three-volumes": three(typed=ENTER),
    "one-volume": setup() + vol(b"single"),
    "empty-payloads": setup(typed=b"\n\n\n") + vol(b"") + vol(b"") + vol(b"x") + vol(b""),
    "short-payload": setup(typed=ENTER) + vol(b"abc") + vol(b"defgh", LEN | 0x80),
    "bad-point": setup(typed=ENTER) + vol(b"abc") + vol(b"def", POINT),
    "raw-volume": setup(typed=ENTER) + vol(b"abc") + vol(b".STV\x01\x80\x03\x00\x00\x00\x02\x00\x00\x00xy", RAW),
    "missing-volume": setup(typed=ENTER) + vol(b"abc") + vol(b"def", ELSEWHERE),
    "no-last-flag": setup(typed=ENTER) + vol(b"abc") + vol(b"def", LAST),
    "dest-prompt": setup(start=ONE_ARG, typed=ENTER) + vol(b"payload"),
    "session": setup(start=PROMPTED, images=3) + vol(b"one") + vol(b"two") + vol(b"three"),
    "session-typed": setup(start=FREE, typed=b"F.STV\nimg\n\nF.STV\n\n\n") + vol(b"one") + vol(b"two"),
    "session-then-typed": setup(start=PROMPTED, images=2, typed=b"F.ST0\nx\n") + vol(b"one") + vol(b"two"),
    "session-sync-fails": setup(start=PROMPTED, images=3, faults=[(SYNC, 2, 0, False)]) + vol(b"a") + vol(b"b"),
    "session-header-fails": setup(start=PROMPTED, images=2, faults=[(READ, 3, 0, False)]) + vol(b"a"),
    "reused-names": setup(typed=b"\n" * 12) + b"".join(vol(bytes([65 + k]) * k) for k in range(13)),
    "index-32767": setup() + vol(b"first") + run(32767),
    "too-many-volumes": setup() + vol(b"first") + run(32768),
    # The output before the run: kept when the first header fails.
    "kept-bad-first-header": setup(out=THERE) + vol(b"abc", POINT),
    "kept-first-missing": setup(out=THERE) + vol(b"abc", ELSEWHERE),
    "kept-first-short": setup(out=THERE) + vol(b".STV\x00", RAW),
    "replaced": setup(out=THERE) + vol(b"new bytes"),
    "replaced-empty": setup(out=EMPTY, typed=ENTER) + vol(b"abc") + vol(b"def"),
    # The output is a volume.
    "output-is-first-link": setup(out=IS_FIRST) + vol(b"abc"),
    "output-is-first-name": setup(src="F.ST", dest="") + vol(b"abc"),
    "output-is-first-dir": setup(src="out/F.ST", dest="out/") + vol(b"abc"),
    "output-is-later": setup(typed=ENTER) + vol(b"abc") + vol(b"def", OUTPUT),
    "output-is-later-prompted": setup(start=PROMPTED, src="d/F.x.ST0", dest=".", typed=ENTER)
    + vol(b"abc")
    + vol(b"def")
    + vol(b"ghi", OUTPUT),
    # Faults of the host.
    "sync-fails": three(faults=[(SYNC, 1, 0, False)], typed=ENTER),
    "sync-fails-prompted": setup(start=PROMPTED, faults=[(SYNC, 1, 0, False)]) + vol(b"abc"),
    "output-close-fails": setup(faults=[(CLOSE, 2, 0, False)]) + vol(b"abc"),
    "volume-close-fails": setup(faults=[(CLOSE, 1, 0, False)]) + vol(b"abc"),
    "create-fails": setup(out=THERE, faults=[(CREATE, 1, 0, False)]) + vol(b"abc"),
    "alloc-fails": setup(out=THERE, faults=[(ALLOC, 1, 0, False)]) + vol(b"abc"),
    "header-read-fails": setup(out=THERE, faults=[(READ, 1, 5, False)]) + vol(b"abc"),
    "header-read-short": setup(out=THERE, faults=[(READ, 1, 13, True)]) + vol(b"abc"),
    "payload-read-short": three(faults=[(READ, 2, 100, True)], typed=ENTER),
    "write-fails": three(faults=[(WRITE, 2, 3, False)], typed=ENTER),
    "write-short": three(faults=[(WRITE, 3, 6, True)], typed=ENTER),
    "two-faults": three(faults=[(WRITE, 9, 0, True), (SYNC, 1, 0, False)], typed=ENTER),
}

G = 1 << 32
VIRTUAL = {
    "chunk-32000": setup() + big(32000, LAST),
    "chunk-32001": setup(typed=ENTER) + big(32001) + big(64000),
    "wrap": setup(typed=ENTER * 2) + big(G - 1) + big(16) + big(5),
    "wrap-bad-point": setup(typed=ENTER) + big(G - 1) + big(16, POINT),
    "past-4-gib": setup(typed=ENTER) + big(G - 1) + big(1 << 30),
    "past-4-gib-prompted": setup(start=PROMPTED, images=2) + big(G - 1) + big(1 << 30),
    "past-4-gib-sync-fails": setup(faults=[(SYNC, 1, 0, False)], typed=ENTER) + big(G - 1) + big(1 << 30),
    "big-short": setup() + big(G - 1, LEN),
    "big-short-32001": setup(typed=ENTER) + big(200000) + big(G - 1, LEN | 0xC0),
    "big-write-fails": setup(out=THERE) + big(G - 1, 0, b"") + b"",
    "big-later-is-output": setup(typed=ENTER) + big(G - 1) + big(7, OUTPUT),
    "big-output-is-first": setup(out=IS_FIRST) + big(G - 1),
    "big-kept": setup(out=THERE) + big(100, POINT),
    "raw-header": setup() + big(0, RAW, b".STV\x00\x80\x00\x00\x00\x00\x00\x00\x01\x00"),
    "index-32767": setup() + big(1 << 20) + big(32767, RUN),
    "too-many-volumes": setup() + big(G - 1) + big(32768, RUN),
}
VIRTUAL["big-write-fails"] = setup(faults=[(WRITE, 100000, 7, False)]) + big(G - 1)

if __name__ == "__main__":
    for where, seeds in zip(sys.argv[1:], (SEEDS, VIRTUAL)):
        out = Path(where)
        out.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (out / name).write_bytes(data)
