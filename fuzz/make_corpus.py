"""Writes the hand-made seeds of the corpus: python3 fuzz/make_corpus.py fuzz/corpus

The other inputs in fuzz/corpus are ones a campaign found new coverage with
(fuzz_merge -merge=1 fuzz/corpus NEW_CORPUS).
"""

import struct
import sys
from pathlib import Path


def vol(ctl, payload):
    return bytes([ctl]) + struct.pack("<H", len(payload)) + payload


SEEDS = {
    "three-volumes": bytes([2]) + vol(0, b"A" * 300) + vol(0, b"B" * 20) + vol(0, b"C" * 7) + b"\n\n",
    "one-volume": bytes([0]) + vol(0, b"single"),
    "empty-payloads": bytes([3]) + vol(0, b"") + vol(0, b"") + vol(0, b"x") + vol(0, b""),
    "short-payload": bytes([1]) + vol(0, b"abc") + vol(0x32, b"defgh"),
    "bad-point": bytes([1]) + vol(0, b"abc") + vol(8, b"def"),
    "raw-volume": bytes([1]) + vol(0, b"abc") + vol(1, b".STV\x01\x80\x03\x00\x00\x00\x02\x00\x00\x00xy"),
    "missing-volume": bytes([2]) + vol(0, b"abc") + vol(0, b"def"),
    "dest-prompt": bytes([11]) + vol(0, b"payload") + b"img\n",
    "session": bytes([23]) + vol(0, b"one") + vol(0, b"two") + b"F.STV\nimg\nx\nF.STV\n\n\n",
}

if __name__ == "__main__":
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (out / name).write_bytes(data)
