"""The 68000 check of the TOS build: the programs use no instruction and no
unaligned access that a 68000 lacks.

Statically, every function of each linked program (KOLDERN_TOS_ELFS) is
disassembled for the 68000 alone, where an instruction of a later processor
shows as a bare word (.short). At run time every suite runs the programs on
an emulated 68000 (tosrun.py), where either fault crashes the program; here
TOSFAULT.TTP does each on purpose and the run must be seen to crash with
EmuTOS's own report, its 68020 instruction must be found by the static
check as well, and without a fault the same program ends with status 0."""

import os
import re
import subprocess
import unittest

RUNNER = os.environ.get("KOLDERN_RUNNER", "").split()
FAULT = os.environ.get("KOLDERN_TOS_FAULT")
FAULT_ELF = os.environ.get("KOLDERN_TOS_FAULT_ELF")  # the same, linked, before its conversion
ELFS = [e for e in os.environ.get("KOLDERN_TOS_ELFS", "").split(",") if e]
OBJDUMP = os.environ.get("KOLDERN_OBJDUMP", "m68k-linux-gnu-objdump")
READELF = os.environ.get("KOLDERN_READELF", "m68k-linux-gnu-readelf")
CRASHED = 124  # tosrun.py's status for a crash


def code_ranges(elf):
    """The address ranges of the functions of elf: a function symbol with
    its size, or one without (written in assembler) up to the next symbol,
    the last of them up to __rodata_start, where tos.ld puts the constants."""
    out = subprocess.run([READELF, "-sW", elf], capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[6] not in ("UND", "ABS") and f[3] in ("FUNC", "NOTYPE",
                                                                                         "OBJECT"):
            syms.append((int(f[1], 16), int(f[2], 0), f[3], f[7]))
    starts = sorted({s[0] for s in syms})
    ranges = []
    for at, size, kind, name in syms:
        if kind == "OBJECT" or name.startswith(".L") or name.startswith("__bss") or name == "__rodata_start":
            continue
        if size == 0:
            later = [s for s in starts if s > at]
            if not later:
                continue
            size = later[0] - at
        ranges.append((at, at + size, name))
    return ranges


def foreign_words(elf):
    """The words in elf's functions that are no 68000 instruction: (address,
    function, text) each."""
    dump = subprocess.run([OBJDUMP, "-d", "-m", "m68k:68000", "-j", ".text", elf], capture_output=True, text=True,
                          check=True).stdout
    lines = [(int(m.group(1), 16), m.group(2)) for m in re.finditer(r"^\s*([0-9a-f]+):\s+[0-9a-f ]+\s+(.*)$", dump,
                                                                   re.M)]
    found = []
    for lo, hi, name in code_ranges(elf):
        for at, text in lines:
            if lo <= at < hi and (text.startswith(".short") or "(bad)" in text):
                found.append((at, name, text))
    return found


def run_fault(what):
    return subprocess.run(RUNNER + [FAULT, what], capture_output=True, timeout=120)


@unittest.skipUnless(ELFS, "no programs named (KOLDERN_TOS_ELFS): the TOS build sets them")
class Instructions(unittest.TestCase):
    def test_every_function_is_68000_code(self):
        for elf in ELFS:
            with self.subTest(program=os.path.basename(elf)):
                self.assertGreater(len(code_ranges(elf)), 10)
                self.assertEqual(foreign_words(elf), [])

    @unittest.skipUnless(FAULT_ELF, "no fault program (KOLDERN_TOS_FAULT_ELF)")
    def test_the_check_finds_a_68020_instruction(self):
        found = foreign_words(FAULT_ELF)
        self.assertEqual([(name, text) for _, name, text in found], [("main", ".short 0x49c0")])


@unittest.skipUnless(FAULT and RUNNER, "no fault program and runner (KOLDERN_TOS_FAULT, KOLDERN_RUNNER)")
class Faults(unittest.TestCase):
    def test_without_a_fault_it_runs(self):
        r = run_fault("none")
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)

    def test_each_fault_crashes_the_program(self):
        for what, report in [("odd", b"Panic: Address Error"), ("020", b"Panic: Illegal Instruction")]:
            with self.subTest(fault=what):
                r = run_fault(what)
                self.assertEqual(r.returncode, CRASHED, r.stderr)
                self.assertIn(report, r.stderr)


if __name__ == "__main__":
    unittest.main()
