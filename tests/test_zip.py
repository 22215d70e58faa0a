"""The zip a Windows user unpacks, made by cpack from the Windows build.

Every program at the top of the zip, stripped, with README.TXT and
LICENSE.TXT beside it as Windows text; and each program imports nothing
that the oldest Windows README.TXT names for its zip lacks.

KOLDERN_CPACK and KOLDERN_CPACK_CONFIG name cpack and the build's
configuration for it, KOLDERN_PROGRAMS the programs (comma-separated),
KOLDERN_VERSION the version and KOLDERN_WINDOWS_BITS 64 or 32.
"""

import os
import re
import struct
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VERSION = os.environ.get("KOLDERN_VERSION", "")
BITS = os.environ.get("KOLDERN_WINDOWS_BITS", "")
PROGRAMS = [p for p in os.environ.get("KOLDERN_PROGRAMS", "").split(",") if p]

# What Windows XP (and, for a 64-bit program, its first 64-bit edition,
# XP Professional x64) has of the functions the programs import. kernel32:
# each of these is documented by Microsoft for Windows XP or earlier, and
# __C_specific_handler is in every 64-bit kernel32. msvcrt.dll: each is in
# the system msvcrt.dll of Windows XP, most since NT 4.0 (mingw-w64's
# msvcrt.def.in lists its exports by the Windows that added them); those of
# the 64-bit CRT are all in the first 64-bit msvcrt.dll, XP x64's.
# A program that imports a function missing here fails the test: look up
# the oldest Windows that has it, and change README.TXT if that is later
# than XP, before adding it.
XP = {
    "kernel32.dll": {
        "CloseHandle", "CreateFileW", "DeleteCriticalSection", "DeleteFileW", "EnterCriticalSection",
        "FreeLibrary", "GetConsoleMode", "GetDiskFreeSpaceExW", "GetDiskFreeSpaceW", "GetFileAttributesW",
        "GetFileInformationByHandle", "GetFileType", "GetFullPathNameW", "GetLastError", "GetModuleHandleA",
        "GetModuleHandleW", "GetProcAddress", "GetStartupInfoW", "GetStdHandle", "GetVolumePathNameW",
        "InitializeCriticalSection", "IsDBCSLeadByteEx", "LeaveCriticalSection", "LoadLibraryA",
        "MultiByteToWideChar", "ReadConsoleW", "SetEndOfFile", "SetUnhandledExceptionFilter", "Sleep",
        "TlsGetValue", "VirtualProtect", "VirtualQuery", "WideCharToMultiByte", "WriteConsoleW",
        "__C_specific_handler",
    },
    "msvcrt.dll": {
        "___lc_codepage_func", "___mb_cur_max_func", "__iob_func", "__mb_cur_max", "__p__commode", "__p__fmode",
        "__p__wcmdln", "__set_app_type", "__setusermatherr", "__wgetmainargs", "__winitenv", "_amsg_exit",
        "_cexit", "_close", "_commit", "_commode", "_errno", "_fileno", "_fmode", "_get_osfhandle", "_initterm",
        "_iob", "_lseeki64", "_onexit", "_open_osfhandle", "_read", "_setmode", "_wcmdln", "_wopen", "_write",
        "abort", "atoi", "calloc", "exit", "fflush", "fprintf", "fputc", "free", "fwrite", "localeconv", "malloc",
        "memcmp", "memcpy", "memmove", "memset", "setlocale", "signal", "strchr", "strcspn", "strerror", "strlen",
        "strncmp", "vfprintf", "wcslen", "wcsncmp",
    },
}

# For each zip: the processor of its programs, the newest subsystem version
# the oldest Windows it names loads (XP x64 is 5.2, 32-bit XP 5.1), and how
# README.TXT names that Windows.
ZIPS = {
    "64": (0x8664, (5, 2), f"koldern-{VERSION}-win64.zip is for 64-bit Windows: Windows XP Professional x64\r\n"),
    "32": (0x14C, (5, 1), f"koldern-{VERSION}-win32.zip runs on every Windows from Windows XP on, 32-bit or\r\n"),
}


class PE:
    """What the tests need of a Windows program: its COFF header, sections,
    subsystem version and imports."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        (self.machine, nsections, _, self.symbols_at, self.symbols, optsize,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        plus = struct.unpack_from("<H", data, opt)[0] == 0x20B
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.thunk = 8 if plus else 4
        # A section name of more than 8 characters is "/N": N is where it
        # stands in the string table, which follows the symbols.
        strings = self.symbols_at + 18 * self.symbols
        self.sections = []
        for i in range(nsections):
            name, vsize, va, rawsize, raw = struct.unpack_from("<8sIIII", data, opt + optsize + 40 * i)
            name = name.rstrip(b"\0").decode("ascii")
            if name.startswith("/"):
                at = strings + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode("ascii")
            self.sections.append((name, va, max(vsize, rawsize), raw))
        self.import_rva = struct.unpack_from("<I", data, opt + (112 if plus else 96) + 8)[0]

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """{dll in lower case: {function names}}."""
        found, at = {}, self.offset(self.import_rva) if self.import_rva else None
        while at is not None:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if not name:
                break
            names = found.setdefault(self.cstring(name).lower(), set())
            entry = self.offset(lookup or first)
            while True:
                value = int.from_bytes(self.data[entry:entry + self.thunk], "little")
                if not value:
                    break
                if value >> (8 * self.thunk - 1):
                    names.add(f"#{value & 0xFFFF}")  # by ordinal
                else:
                    names.add(self.cstring(value + 2))  # past the hint
                entry += self.thunk
            at += 20
        return found


def windows_text(text):
    return text.replace("\n", "\r\n")


@unittest.skipUnless(BITS in ZIPS and PROGRAMS and VERSION, "the zip test of a Windows build")
class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        p = subprocess.run([os.environ["KOLDERN_CPACK"], "-G", "ZIP", "--config", os.environ["KOLDERN_CPACK_CONFIG"],
                            "-B", cls.tmp.name], capture_output=True, timeout=600)
        if p.returncode != 0:
            raise AssertionError(f"cpack failed:\n{p.stdout.decode()}{p.stderr.decode()}")
        cls.zips = sorted(Path(cls.tmp.name).glob("*.zip"))
        cls.files = {}
        if len(cls.zips) == 1:
            with zipfile.ZipFile(cls.zips[0]) as z:
                cls.files = {i.filename: z.read(i) for i in z.infolist()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_name_and_layout(self):
        """One zip, named for its Windows; the programs, README.TXT and
        LICENSE.TXT at its top, and nothing else."""
        self.assertEqual([z.name for z in self.zips], [f"koldern-{VERSION}-win{BITS}.zip"])
        self.assertEqual(sorted(self.files), sorted([f"{p}.exe" for p in PROGRAMS] + ["LICENSE.TXT", "README.TXT"]))

    def test_programs_stripped_for_their_windows(self):
        machine, subsystem, _ = ZIPS[BITS]
        for program in PROGRAMS:
            with self.subTest(program):
                pe = PE(self.files[f"{program}.exe"])
                self.assertEqual(pe.machine, machine)
                self.assertEqual(pe.symbols, 0, "COFF symbols")
                self.assertEqual([s[0] for s in pe.sections if s[0].startswith(".debug")], [])
                self.assertLessEqual(pe.subsystem_version, subsystem)

    def test_imports_only_what_the_oldest_windows_named_has(self):
        """Only the system's own DLLs (no MinGW runtime DLL to ship), and of
        them only what the Windows README.TXT names has."""
        for program in PROGRAMS:
            imports = PE(self.files[f"{program}.exe"]).imports()
            with self.subTest(program):
                self.assertTrue(imports.get("kernel32.dll"), imports)
                self.assertLessEqual(set(imports), set(XP))
                for dll, names in imports.items():
                    self.assertEqual(sorted(names - XP.get(dll, set())), [], dll)

    def test_documents_are_windows_text(self):
        """README.TXT and LICENSE.TXT are their sources with CR LF line ends,
        plain ASCII; README.TXT, for users, names the oldest Windows of this
        zip and holds no build or test instructions."""
        readme = (ROOT / "packaging/windows.txt").read_text().replace("@PROJECT_VERSION@", VERSION)
        for name, text in (("README.TXT", readme), ("LICENSE.TXT", (ROOT / "LICENSE").read_text())):
            with self.subTest(name):
                data = self.files[name]
                self.assertEqual(data, windows_text(text).encode("ascii"))
                self.assertNotRegex(data, rb"(?<!\r)\n|\r(?!\n)")
                self.assertTrue(data.endswith(b"\r\n"))
        text = self.files["README.TXT"].decode("ascii")
        self.assertIn(ZIPS[BITS][2], text)
        self.assertEqual([line for line in text.split("\r\n") if len(line) > 79], [])
        self.assertIsNone(re.search(r"cmake|ctest|apt-get|\.md\b|^#", text, re.I | re.M))


if __name__ == "__main__":
    unittest.main()
