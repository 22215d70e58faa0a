"""The GEMDOS program files that tos/elf2prg.py makes: their relocation
table, by its own cases, and each program file against a second link of the
same program at another address (KOLDERN_TOS_PAIRS: PRG:ELF pairs, the ELF
linked at KOLDERN_TOS_BASE). Adding that base to every long the table names
must give the second link's text and data byte for byte: a long missing from
the table, or one too many, shows as a difference."""

import os
import struct
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.environ.get("KOLDERN_ELF2PRG_DIR", os.path.join(os.path.dirname(__file__), "..", "tos")))
import elf2prg  # noqa: E402


def program(tlen, dlen, table):
    """A program file of zero text and data with the table given."""
    return struct.pack(">HIIIIIIH", 0x601A, tlen, dlen, 0, 0, 0, 0, 0) + bytes(tlen + dlen) + table


class Table(unittest.TestCase):
    def test_encodings(self):
        cases = [
            ([], b"\0\0\0\0"),
            ([6], b"\0\0\0\x06\0"),
            ([2, 256], b"\0\0\0\x02\xfe\0"),  # 254: the largest step of one byte
            ([2, 258], b"\0\0\0\x02\x01\x02\0"),  # 256: a skip of 254, then 2
            ([10, 14, 522, 1000], b"\0\0\0\x0a\x04\x01\xfe\x01\xe0\0"),  # 508 = 254 + 254; 478 = 254 + 224
        ]
        for fixes, want in cases:
            with self.subTest(fixes=fixes):
                got = elf2prg.table(fixes)
                self.assertEqual(got, want)
                self.assertEqual(elf2prg.offsets(program(1200, 0, got)), fixes)

    def test_unsorted_offsets_are_sorted(self):
        self.assertEqual(elf2prg.table([300, 4, 40]), elf2prg.table([4, 40, 300]))

    def test_overlapping_or_unnameable_longs_are_refused(self):
        # A first long at 0 cannot be named: a first offset of 0 is the
        # table of a program without relocations.
        for fixes in ([4, 4], [4, 6], [4, 7], [0, 4]):
            with self.subTest(fixes=fixes):
                with self.assertRaises(elf2prg.Error):
                    elf2prg.table(fixes)

    def test_relocate_adds_the_base_to_each_long_named(self):
        image = struct.pack(">IIIII", 0x10, 0x20, 0x30, 0x40, 0xFFFFFFF0)
        prg = struct.pack(">HIIIIIIH", 0x601A, 12, 8, 0, 0, 0, 0, 0) + image + elf2prg.table([4, 12, 16])
        self.assertEqual(elf2prg.relocate(prg, 0x100), struct.pack(">IIIII", 0x10, 0x120, 0x30, 0x140, 0xF0))


def text_and_data(elf):
    """The bytes of .text and .data of an ELF file, and their addresses."""
    secs = {s[0]: s for s in elf2prg.sections(elf)}
    text, data = secs[".text"], secs[".data"]
    return (elf[text[3]:text[3] + text[4]] + elf[data[3]:data[3] + data[4]], text[2], text[4], data[4],
            secs[".bss"][4])


PAIRS = [p.split(":") for p in os.environ.get("KOLDERN_TOS_PAIRS", "").split(",") if p]
BASE = int(os.environ.get("KOLDERN_TOS_BASE", "0"), 0)


@unittest.skipUnless(PAIRS, "no programs named (KOLDERN_TOS_PAIRS): the TOS build sets them")
class Programs(unittest.TestCase):
    def test_a_second_link_is_the_program_relocated(self):
        for prg_path, elf_path in PAIRS:
            with self.subTest(program=os.path.basename(prg_path)):
                prg = Path(prg_path).read_bytes()
                moved, at, tlen, dlen, blen = text_and_data(Path(elf_path).read_bytes())
                self.assertEqual(at, BASE)
                self.assertEqual(struct.unpack_from(">HIII", prg, 0), (0x601A, tlen, dlen, blen))
                fixes = elf2prg.offsets(prg)
                self.assertGreater(len(fixes), 10)  # the programs have addresses to fix
                self.assertTrue(all(f % 2 == 0 and f + 4 <= tlen + dlen for f in fixes))
                self.assertNotEqual(elf2prg.relocate(prg, 0), moved)
                self.assertEqual(elf2prg.relocate(prg, BASE), moved)


if __name__ == "__main__":
    unittest.main()
