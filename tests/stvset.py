"""Builds .STV volume sets for the tests and the shipped example.

A volume is a 14-byte header (identifier, volume index with the last-volume
flag in bit 15, continuation point, payload length; little-endian) followed
by its payload. Any header field can be overridden and a file cut short, so
that a test can damage exactly one thing.
"""

import struct
import sys
from pathlib import Path

HEADER = struct.Struct("<4sHII")
LAST = 0x8000


def volumes(payloads, damage=None):
    """The bytes of each volume of a well-formed set, then damaged.

    damage maps a volume index to overrides: id, vcnt, cont, len (header
    fields), cut (keep only this many bytes of the file), tail (bytes
    appended after the payload)."""
    damage = damage or {}
    out, cont = [], 0
    for k, payload in enumerate(payloads):
        d = damage.get(k, {})
        fields = {
            "id": b".STV",
            "vcnt": k | (LAST if k == len(payloads) - 1 else 0),
            "cont": cont,
            "len": len(payload),
        }
        fields.update({f: d[f] for f in fields if f in d})
        data = HEADER.pack(fields["id"], fields["vcnt"], fields["cont"], fields["len"])
        data += payload + d.get("tail", b"")
        if "cut" in d:
            data = data[: d["cut"]]
        out.append(data)
        cont += len(payload)
    return out


def step(name):
    """The next volume's name: the last byte stepped, digits wrap to '0'."""
    c = (name[-1] + 1) & 0xFF
    return name[:-1] + bytes([ord("0") if c > ord("9") else c])


def names(first, n):
    """The file names of the first n volumes of a set (bytes)."""
    out = [first]
    while len(out) < n:
        out.append(step(out[-1]))
    return out


def write_set(directory, first, vols):
    """Writes the volumes under their names; returns the paths."""
    paths = []
    for name, data in zip(names(first.encode(), len(vols)), vols):
        path = Path(directory) / name.decode()
        path.write_bytes(data)
        paths.append(path)
    return paths


def example_payloads():
    """A small disk image in three pieces, for the shipped example."""
    image = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(5000))
    return [image[:2048], image[2048:4096], image[4096:]]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python3 tests/stvset.py DIR"
                 "  (writes the example image DIR/DEMO.ST and its set DEMO.STV, DEMO.ST0, DEMO.ST1)")
    write_set(sys.argv[1], "DEMO.STV", volumes(example_payloads()))
    (Path(sys.argv[1]) / "DEMO.ST").write_bytes(b"".join(example_payloads()))
