"""The README and the manual page against the program.

Every dialogue shown in them is replayed on the shipped example set: the
answers typed at the prompts are taken from the transcript, and what the
program prints must be the transcript without them. The manual's example
commands run as written, and its rendering must hyphenate nothing.
"""

import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
import stvset

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
PAYLOADS = stvset.example_payloads()
IMAGE = b"".join(PAYLOADS)
PROMPTS = ("Source file: ", "Destination directory: ", "Press ENTER when ready...")


def readme_dialogues():
    """The README's indented code blocks that show a run of koldern."""
    blocks, cur = [], None
    for line in (ROOT / "README.md").read_text().splitlines():
        if line.startswith("    "):
            cur = cur if cur is not None else []
            cur.append(line[4:])
        elif not line.strip() and cur is not None:
            cur.append("")
        else:
            if cur:
                blocks.append(cur)
            cur = None
    if cur:
        blocks.append(cur)
    blocks = [b for b in blocks if b[0].startswith("$ koldern")]
    for b in blocks:
        while b and not b[-1]:
            b.pop()
    return blocks


def unroff(text):
    """Roff escapes of the manual page as the reader sees them."""
    for esc, plain in (("\\-", "-"), ("\\&", ""), ("\\~", " "), ("\\e", "\\")):
        text = text.replace(esc, plain)
    return text


def manual():
    return (ROOT / "koldern.1").read_text()


def manual_dialogues():
    """The manual's no-fill blocks that show a run of koldern."""
    blocks = [unroff(b).split("\n") for b in re.findall(r"^\.nf\n(.*?)\n\.fi$", manual(), re.M | re.S)]
    return [b for b in blocks if b[0].startswith("$ koldern")]


def manual_commands():
    """The commands of the manual's EXAMPLES section."""
    examples = manual().split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    return [unroff(c) for c in re.findall(r"^\.RS\n\.B (.*)\n\.RE$", examples, re.M)]


def replay(transcript):
    """Splits a terminal transcript ("$ koldern ARGS", then the screen) into
    the arguments, what was typed and what the program printed."""
    args = shlex.split(transcript[0][2:])[1:]
    body = transcript[1:]
    if body and body[-1] == "$":  # the shell's prompt after the run
        body = body[:-1]
    typed, printed = "", ""
    for line in body:
        for p in PROMPTS:
            if line.startswith(p) or line == p.rstrip():
                printed += p
                typed += line[len(p):] + "\n"
                break
        else:
            printed += line + "\n"
    return args, typed.encode(), printed.encode()


class ExampleCase(harness.ScratchCase):
    """A scratch directory holding a copy of examples/ and an empty img/."""

    def setUp(self):
        super().setUp()
        shutil.copytree(EXAMPLES, self.dir / "examples")
        (self.dir / "img").mkdir()

    def assertImages(self, stdout):
        """Every output the run named holds the example image."""
        names = re.findall(rb"Destination file name: (.*)$", stdout, re.M)
        self.assertTrue(names, stdout)
        for name in names:
            self.assertEqual(self.path(name).read_bytes(), IMAGE, name)


class Dialogues(ExampleCase):
    def check(self, transcript):
        args, typed, printed = replay(transcript)
        failed = any(line.startswith(("Error:", "Read error", "Write error")) for line in transcript)
        rc, out = self.run_prog(args, typed)
        self.assertEqual(out.rstrip(), printed.rstrip())
        self.assertEqual(self.stderr, b"")
        self.assertEqual(rc, 1 if failed else 0)
        self.assertImages(out)

    def test_readme(self):
        blocks = readme_dialogues()
        self.assertGreaterEqual(len(blocks), 2)  # with arguments, and without
        for block in blocks:
            with self.subTest(block[0]):
                self.setUp()
                self.check(block)

    def test_manual(self):
        blocks = manual_dialogues()
        self.assertTrue(blocks)
        for block in blocks:
            with self.subTest(block[0]):
                self.setUp()
                self.check(block)


class ManualExamples(ExampleCase):
    def test_commands_run_as_written(self):
        commands = manual_commands()
        self.assertGreaterEqual(len(commands), 3)
        for line in commands:
            with self.subTest(line):
                self.setUp()
                bindir = self.dir / "bin"
                bindir.mkdir()
                # The program tied to the shell that runs it (see tether.py),
                # as the shell is to this process.
                (bindir / "koldern").write_text("#!/bin/sh\nexec %s %s %s \"$@\"\n" % tuple(
                    shlex.quote(str(p)) for p in (sys.executable, ROOT / "tests/tether.py", harness.PROGRAM)))
                (bindir / "koldern").chmod(0o755)
                env = dict(os.environ, PATH=f"{bindir}{os.pathsep}{os.environ['PATH']}")
                # ENTER for whatever disk prompts read the terminal.
                rc, out, err = harness.run(["sh", "-c", line], b"\n" * 8, cwd=self.dir, env=env)
                self.assertEqual(err, b"")
                self.assertEqual(rc, 0, out)
                self.assertIn(b"\nTotal bytes = 5000\n", out)
                self.assertImages(out)


class Interrupted(ExampleCase):
    def test_ctrl_c_keeps_the_output(self):
        """SIGINT at the first disk prompt: the signal ends the program (a
        shell shows 130), the first volume's payload stays, no total."""
        p = harness.start(harness.command([b"examples/DEMO.STV", b"img"]), cwd=self.dir,
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(p.wait)
        self.addCleanup(lambda: p.poll() is None and harness.kill(p))
        out, deadline = b"", time.monotonic() + harness.TIMEOUT
        while not out.endswith(b"Press ENTER when ready...") and time.monotonic() < deadline:
            if select.select([p.stdout], [], [], 1)[0]:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        self.assertTrue(out.endswith(b"Press ENTER when ready..."), out)
        p.send_signal(signal.SIGINT)
        rest, err = p.communicate(timeout=harness.TIMEOUT)
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertEqual(rest + err, b"")
        self.assertEqual(self.path("img/DEMO.ST").read_bytes(), PAYLOADS[0])


@unittest.skipUnless(shutil.which("groff"), "groff is not installed")
class ManualRendering(unittest.TestCase):
    def render(self, width):
        p = subprocess.run(["groff", "-t", "-man", "-Tascii", f"-rLL={width}n", "-P-c", "-P-b", "-P-u",
                            str(ROOT / "koldern.1")], capture_output=True, timeout=harness.TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.decode("ascii")

    def test_nothing_is_hyphenated(self):
        """A line that ends in a hyphen must have it in the text, in a word
        or before a space: the page on one long line shows which."""
        whole = self.render(2000)
        for width in range(40, 101, 3):
            for a, b in re.findall(r"(\S*[A-Za-z])-\n\s*([A-Za-z]\S*)", self.render(width)):
                with self.subTest(width=width, word=f"{a}-{b}"):
                    self.assertTrue(f"{a}-{b}" in whole or f"{a}- {b}" in whole)


class FixtureBuilder(unittest.TestCase):
    def run_builder(self, *args):
        return subprocess.run([sys.executable, str(ROOT / "tests/stvset.py"), *args],
                              capture_output=True, timeout=harness.TIMEOUT)

    def test_writes_the_shipped_set(self):
        with tempfile.TemporaryDirectory() as d:
            p = self.run_builder(d)
            self.assertEqual(p.returncode, 0, p.stderr)
            made = sorted(os.listdir(d))
            self.assertEqual(made, sorted(os.listdir(EXAMPLES)))
            for name in made:
                self.assertEqual(Path(d, name).read_bytes(), (EXAMPLES / name).read_bytes(), name)

    def test_no_argument_shows_usage(self):
        p = self.run_builder()
        self.assertNotEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"")
        self.assertTrue(p.stderr.startswith(b"usage: python3 tests/stvset.py DIR"), p.stderr)
        self.assertEqual(p.stderr.count(b"\n"), 1)


if __name__ == "__main__":
    unittest.main()
