"""Faults at the I/O steps of a merge on Windows: failed and short reads,
writes, commits and closes, made by the test build koldern_faults.exe
(faultwrap.cpp), which also reports any handle of CreateFileW left open."""

import os
import unittest

from harness import BANNER, PROGRAM, WINDOWS, ScratchCase, dialogue
from stvset import volumes, write_set
from test_faults import IMAGE, P0, P1, READ_ERR, WRITE_ERR  # the same set as on POSIX

# The calls a merge of F.STV (70000 bytes) and F.ST0 (5000 bytes) makes on
# files: reads 1 header, 2-4 chunks, 5 header, 6 chunk; writes 1-3 and 4;
# closes F.STV, F.ST0, then the output, after its one commit.
FAILS = [  # fault, message, bytes kept, whether F.ST0 was asked for
    ("read:1:EIO", READ_ERR, None, False),  # first header: no output made
    ("read:3:EIO", READ_ERR, 32000, False),
    ("read:6:zero", READ_ERR, 70000, True),  # a volume shrunk while read
    ("write:1:EIO", WRITE_ERR, 0, False),
    ("write:4:EIO", WRITE_ERR, 70000, True),
    ("write:2:short,write:3:zero", WRITE_ERR, 48000, False),  # what fit before the disk was full
    ("commit:1:EIO", WRITE_ERR, 75000, True),  # the write-back of the image on the disk
    ("close:3:EIO", WRITE_ERR, 75000, True),  # the output's close
]

# Partial transfers are continued, and a volume's failed close harms no
# image: the merge is whole.
SURVIVED = ["read:all:short", "write:all:short", "write:2:short", "read:1:short,write:4:short",
            "close:1:EIO,close:2:EIO"]


@unittest.skipUnless(WINDOWS and "koldern_faults" in PROGRAM, "the Windows test build with faultwrap.cpp")
class WrappedFaults(ScratchCase):
    def setUp(self):
        super().setUp()
        self.paths = write_set(self.dir, "F.STV", volumes([P0, P1]))
        self.before = {p: p.read_bytes() for p in self.paths}

    def merge(self, fault):
        """The merge under fault; returns its status and output, having
        checked that the volumes are unchanged and that exactly the faults
        asked for were met (and no handle was left open)."""
        rc, out = self.run_prog(["F.STV", ""], stdin=b"\n", env=dict(os.environ, KOLDERN_FAULT=fault))
        for p, data in self.before.items():
            self.assertEqual(p.read_bytes(), data, "volume changed")
        met = [line.decode() for line in self.stderr.splitlines()]
        if ":all:" not in fault:
            self.assertEqual(met, ["faultwrap: " + f.replace(":", " ") for f in fault.split(",") if f])
        else:
            self.assertTrue(met and all(m.startswith("faultwrap: ") and m.endswith(fault.split(":")[2]) for m in met),
                            met)
        return rc, out

    def test_each_failure_ends_with_its_message(self):
        for fault, error, kept, asked in FAILS:
            with self.subTest(fault):
                rc, out = self.merge(fault)
                self.assertEqual(out, (BANNER + dialogue(b"F.ST", [b"F.ST0"] if asked else [], error=error))
                                 .replace(b"\n", b"\r\n"))
                self.assertEqual(rc, 1)
                made = self.dir / "F.ST"
                self.assertEqual(made.read_bytes() if made.exists() else None, None if kept is None else IMAGE[:kept])
                made.unlink(missing_ok=True)

    def test_partial_transfers_complete(self):
        for fault in SURVIVED:
            with self.subTest(fault):
                rc, out = self.merge(fault)
                self.assertEqual(out, (BANNER + dialogue(b"F.ST", [b"F.ST0"], len(IMAGE))).replace(b"\n", b"\r\n"))
                self.assertEqual(rc, 0)
                self.assertEqual((self.dir / "F.ST").read_bytes(), IMAGE)

    def test_no_handle_left_open(self):
        # The identity of an existing output is read through a handle of
        # its own before the output is replaced; that handle must be closed
        # again. Any handle of CreateFileW still open at the end shows on
        # standard error.
        (self.dir / "F.ST").write_bytes(b"old image")
        self.assertEqual(self.merge(""), (0, (BANNER + dialogue(b"F.ST", [b"F.ST0"], len(IMAGE)))
                                                     .replace(b"\n", b"\r\n")))


if __name__ == "__main__":
    unittest.main()
