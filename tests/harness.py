"""Runs the built program in a scratch directory and spells out its dialogue.

KOLDERN names the program; KOLDERN_RUNNER, when set, is a command that runs
it (wine for the Windows build, dosrun.py for the DOS one), and KOLDERN_HOST
says which conventions it follows: with windows or dos, '\\' between
directory and file and lines on standard output ending in CR LF; with dos
also name buffers of 80 bytes.
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

PROGRAM = os.path.abspath(os.environ["KOLDERN"])
RUNNER = shlex.split(os.environ.get("KOLDERN_RUNNER", ""))
WINDOWS = os.environ.get("KOLDERN_HOST") == "windows"
DOS = os.environ.get("KOLDERN_HOST") == "dos"
SEP = b"\\" if WINDOWS or DOS else b"/"
NAMECAP = 80 if DOS else 4096  # bytes of a name buffer, its terminating zero included
TIMEOUT = 60

BANNER = b"KOLDERN - Merge .STV volumes into .ST file\nVersion 1.00\n\n"


def command(args, prefix=()):
    return list(prefix) + RUNNER + [PROGRAM] + [os.fsdecode(a) for a in args]


def screen(text):
    """Bytes as the program prints text on this host."""
    return text.replace(b"\n", b"\r\n") if WINDOWS or DOS else text


def dialogue(dest, prompts=(), total=None, error=b""):
    """The program's output for one image: dest is the output name, prompts
    the names of the further volumes asked for, then the total or an error."""
    out = b"Destination file name: " + dest + b"\n"
    for name in prompts:
        out += b"\nInsert disk with " + name + b"\nPress ENTER when ready..."
    if total is not None:
        out += b"\nTotal bytes = %d\n\n" % total
    return out + error


def out_name(directory, base):
    """The output name the program builds from a directory and a base."""
    if directory and not directory.endswith((b"/", SEP)):
        directory += SEP
    return directory + base + b".ST"


class ScratchCase(unittest.TestCase):
    """A test in a fresh directory of its own, removed afterwards."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="koldern-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return self.dir / os.fsdecode(name)

    def run_prog(self, args, stdin=b"", prefix=(), **kw):
        """Runs the program; returns its exit status and standard output,
        and keeps its standard error in self.stderr."""
        p = subprocess.run(command(args, prefix), input=stdin, cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=TIMEOUT, **kw)
        self.stderr = p.stderr
        return p.returncode, p.stdout

    def assertRun(self, args, stdout, status, stdin=b"", stderr=b"", **kw):
        """Runs the program and compares status and exact output. The
        program writes nothing to standard error, so anything there (a
        sanitizer's report, say) fails the test."""
        rc, out = self.run_prog(args, stdin, **kw)
        self.assertEqual(out, screen(stdout))
        self.assertEqual(self.stderr, stderr)
        self.assertEqual(rc, status)
        return out

    def snapshot(self):
        """Every file in the scratch directory with its bytes."""
        return {p.name: p.read_bytes() for p in self.dir.iterdir() if p.is_file()}
