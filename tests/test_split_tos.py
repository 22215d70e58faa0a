"""KOLSPLIT.TTP: what only the TOS splitter shows. The hook on its disk
calls (toshook.cpp, built into KOLSPLITH.TTP) changes a written byte on its
way to the disk, or fails a write or the close of a volume: each time the
volume is named, taken off the disk, asked for again and written anew, and
the set merges back into the image.
"""

import os
import unittest

from harness import TOS, screen
from test_split import BAD_COPY, PROMPT, SPLIT_BANNER, SPOILT, SplitCase, image, split_dialogue

HOOKED = os.environ.get("KOLSPLIT_TOS_HOOKED")
F_IMG = image(50000, 7)
F_VOLS = [b"o\\F.STV", b"o\\F.ST0"]
F_LENGTHS = [40000, 10000]


@unittest.skipUnless(TOS and HOOKED, "the hook on the TOS splitter's disk calls (KOLSPLIT_TOS_HOOKED)")
class SpoiltWrites(SplitCase):
    def setUp(self):
        super().setUp()
        self.path("F.ST").write_bytes(F_IMG)
        self.path("o").mkdir()
        self.path("m").mkdir()

    def test_each_volume_named_and_written_again(self):
        # Volumes of 40014 bytes: F.STV is written in three calls (its
        # header, 32000 bytes and 8000), F.ST0 in two (header, 10000);
        # each is closed, opened again for the read-back and closed.
        cases = [  # the hook's orders, the volume refused (its index), why
            ("spoil=1", 0, BAD_COPY),
            ("spoil=3", 0, BAD_COPY),
            ("spoil=4", 1, BAD_COPY),
            ("spoil=5", 1, BAD_COPY),
            ("fail=2", 0, SPOILT),
            ("fail=4", 1, SPOILT),
            ("close=1", 0, SPOILT),
            ("close=3", 1, SPOILT),
        ]
        full = split_dialogue(F_VOLS, 50000)
        for orders, bad, why in cases:
            with self.subTest(orders=orders):
                for p in self.path("o").iterdir():
                    p.unlink()
                self.path("TOSHOOK.TXT").write_bytes(orders.encode())
                rc, out = self.run_prog(["F.ST", "o", "40014"], b"\r\n" * 3, program=HOOKED)
                name = F_VOLS[bad]
                again = name + why + b"\nInsert a disk for " + name + PROMPT
                want = (split_dialogue(F_VOLS[:bad + 1]) + again
                        + full[full.index(b"Volume file name: " + name):])
                self.assertEqual((rc, out, self.stderr), (0, screen(SPLIT_BANNER + want), b""))
                self.assertEqual(self.path("F.ST").read_bytes(), F_IMG)
                paths = [self.path("o") / os.fsdecode(n.split(b"\\")[-1]) for n in F_VOLS]
                self.assertEqual(sorted(p.name for p in self.path("o").iterdir()), sorted(p.name for p in paths))
                self.assertEqual(self.check_volumes(paths, F_IMG, F_LENGTHS), 50000)
                self.assertEqual(self.merge(F_VOLS[0], b"m", 2), F_IMG)

    def test_without_orders_nothing_is_refused(self):
        rc, out = self.run_prog(["F.ST", "o", "40014"], b"\r\n" * 3, program=HOOKED)
        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000))))


if __name__ == "__main__":
    unittest.main()
