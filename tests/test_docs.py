"""The README and the manual pages against the programs.

Every dialogue shown in them is replayed on the shipped example set: the
answers typed at the prompts are taken from the transcript, and what the
program prints must be the transcript without them. The README's sessions at
a shell (indented blocks that begin with "$ ") run in their order in one
directory laid out as the top of the source tree, the program there as
./build/koldern and ./build/kolsplit, as a reader who follows the README types
them; a README line that begins with "./build/koldern " or "./build/kolsplit "
runs as written there too. The manuals' dialogues and example commands run in
a directory that holds the example set and an existing img/, as the pages say;
their rendering must hyphenate nothing and keep every example line whole at 80
columns. Every image a run names must be the example image, and every set the
splitter makes must hold it.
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

PROGRAMS = {"koldern": harness.PROGRAM, "kolsplit": harness.SPLITTER}
PAGES = ("koldern.1", "kolsplit.1")

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
PAYLOADS = stvset.example_payloads()
IMAGE = b"".join(PAYLOADS)
PROMPTS = ("Source file: ", "Image file: ", "Destination directory: ", "Volume size: ", "Press ENTER when ready...")


def readme_blocks():
    """The README's indented code blocks, in order, as lists of lines."""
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
    for b in blocks:
        while b and not b[-1]:
            b.pop()
    return blocks


def session(block):
    """A shell session shown in a block: each "$ COMMAND" with the lines it
    printed (a lone "$" is the shell's prompt after the last one)."""
    commands = []
    for line in block:
        if line.startswith("$ "):
            commands.append((line[2:], []))
        elif line != "$":
            commands[-1][1].append(line)
    for _, lines in commands:
        while lines and not lines[-1]:
            lines.pop()
    return commands


def runs_program(command):
    return os.path.basename(command.split()[0]) in PROGRAMS and command.split()[0] in (
        "koldern", "./build/koldern", "kolsplit", "./build/kolsplit")


def unroff(text):
    """Roff escapes of the manual page as the reader sees them."""
    for esc, plain in (("\\-", "-"), ("\\&", ""), ("\\~", " "), ("\\e", "\\")):
        text = text.replace(esc, plain)
    return text


def manual(page):
    return (ROOT / page).read_text()


def manual_dialogues(page):
    """The manual's no-fill blocks that show a run of a program, as the
    command and what it printed."""
    blocks = [unroff(b).split("\n") for b in re.findall(r"^\.nf\n(.*?)\n\.fi$", manual(page), re.M | re.S)]
    return [session(b)[0] for b in blocks if b[0].startswith("$ ") and runs_program(b[0][2:])]


def manual_commands(page):
    """The commands of the manual's EXAMPLES section."""
    examples = manual(page).split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    return [unroff(c) for c in re.findall(r"^\.RS(?: \d+)?\n\.B (.*)\n\.RE$", examples, re.M)]


def replay(lines):
    """Splits what a terminal showed of a run of koldern into what was typed
    and what the program printed."""
    typed, printed = "", ""
    for line in lines:
        for p in PROMPTS:
            if line.startswith(p) or line == p.rstrip():
                printed += p
                typed += line[len(p):] + "\n"
                break
        else:
            printed += line + "\n"
    return typed.encode(), printed.encode()


class ExampleCase(harness.ScratchCase):
    """A scratch directory laid out as the top of the source tree: a copy of
    examples/, the programs in build/ and, on the PATH, by their names; and,
    unless the case is to make it itself, an empty img/."""

    make_img = True

    def setUp(self):
        super().setUp()
        shutil.copytree(EXAMPLES, self.dir / "examples")
        if self.make_img:
            (self.dir / "img").mkdir()
        for d in ("bin", "build"):
            (self.dir / d).mkdir()
            for name, program in PROGRAMS.items():
                if not program:
                    continue
                # The program tied to the shell that runs it (see
                # tether.py), as the shell is to this process.
                (self.dir / d / name).write_text("#!/bin/sh\nexec %s %s %s \"$@\"\n" % tuple(
                    shlex.quote(str(p)) for p in (sys.executable, ROOT / "tests/tether.py", program)))
                (self.dir / d / name).chmod(0o755)

    def shell(self, command, stdin):
        """Runs command as sh runs it in the scratch directory; returns its
        status and standard output, and checks that nothing went to
        standard error."""
        env = dict(os.environ, PATH=f"{self.dir / 'bin'}{os.pathsep}{os.environ['PATH']}")
        rc, out, err = harness.run(["sh", "-c", command], stdin, cwd=self.dir, env=env)
        self.assertEqual(err, b"")
        return rc, out

    def assertImages(self, stdout):
        """Every output the run named holds the example image; every set of
        volumes it named, read by the tests' own header reader, holds it in
        order."""
        names = re.findall(rb"Destination file name: (.*)$", stdout, re.M)
        vols = re.findall(rb"Volume file name: (.*)$", stdout, re.M)
        self.assertTrue(names or vols, stdout)
        for name in names:
            self.assertEqual(self.path(name).read_bytes(), IMAGE, name)
        sets = []
        for name in vols:
            if name.endswith(b".STV"):
                sets.append([])
            sets[-1].append(name)
        for volset in sets:
            image, cont = b"", 0
            for k, name in enumerate(volset):
                data = self.path(name).read_bytes()
                last = stvset.LAST if k == len(volset) - 1 else 0
                self.assertEqual(stvset.HEADER.unpack(data[:14]), (b".STV", k | last, cont, len(data) - 14), name)
                image += data[14:]
                cont += len(data) - 14
            self.assertEqual(image, IMAGE, volset)

    def assertDialogue(self, command, lines):
        """A run of koldern shows what its transcript shows, given the
        answers typed there; a whole image for each it named."""
        typed, printed = replay(lines)
        rc, out = self.shell(command, typed)
        self.assertEqual(out.rstrip(), printed.rstrip())
        failed = any(line.startswith(("Error:", "Read error", "Write error")) for line in lines)
        self.assertEqual(rc, 1 if failed else 0)
        self.assertImages(out)

    def assertRunsAsWritten(self, command):
        """An example command merges the whole set (ENTER for whatever disk
        prompts read the terminal)."""
        rc, out = self.shell(command, b"\n" * 8)
        self.assertEqual(rc, 0, out)
        self.assertIn(b"\nTotal bytes = 5000\n", out)
        self.assertImages(out)


class Readme(ExampleCase):
    make_img = False  # the README says to make it

    def test_sessions_and_commands_in_order(self):
        runs = []
        for block in readme_blocks():
            if block[0].startswith("$ "):
                for command, lines in session(block):
                    with self.subTest(command):
                        if runs_program(command):
                            runs.append(os.path.basename(command.split()[0]))
                            self.assertDialogue(command, lines)
                        else:
                            rc, out = self.shell(command, b"")
                            self.assertEqual((rc, out.decode()), (0, "".join(line + "\n" for line in lines)))
            for line in block:
                if line.startswith(("./build/koldern ", "./build/kolsplit ")):
                    runs.append(os.path.basename(line.split()[0]))
                    with self.subTest(line):
                        self.assertRunsAsWritten(line)
        # koldern with arguments, without, and a script's; kolsplit's set.
        self.assertGreaterEqual(runs.count("koldern"), 3)
        self.assertGreaterEqual(runs.count("kolsplit"), 1)


class Manual(ExampleCase):
    def test_dialogues(self):
        for page in PAGES:
            dialogues = manual_dialogues(page)
            self.assertTrue(dialogues, page)
            for command, lines in dialogues:
                with self.subTest(command):
                    self.setUp()
                    self.assertDialogue(command, lines)

    def test_commands_run_as_written(self):
        for page in PAGES:
            commands = manual_commands(page)
            self.assertGreaterEqual(len(commands), 3, page)
            for line in commands:
                with self.subTest(line):
                    self.setUp()
                    self.assertRunsAsWritten(line)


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
    def render(self, page, width):
        p = subprocess.run(["groff", "-t", "-man", "-Tascii", f"-rLL={width}n", "-P-c", "-P-b", "-P-u",
                            str(ROOT / page)], capture_output=True, timeout=harness.TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.decode("ascii")

    def test_example_lines_whole_at_80_columns(self):
        """What a reader pastes from the page at 80 columns (78 where the
        pager leaves a margin) is each example line whole."""
        for page in PAGES:
            examples = manual_commands(page) + ["$ " + command for command, _ in manual_dialogues(page)]
            for width in (78, 80):
                shown = [line.strip() for line in self.render(page, width).splitlines()]
                for line in examples:
                    with self.subTest(page=page, width=width, line=line):
                        self.assertTrue(line in shown, "folded")

    def test_nothing_is_hyphenated(self):
        """A line that ends in a hyphen must have it in the text, in a word
        or before a space: the page on one long line shows which."""
        for page in PAGES:
            whole = self.render(page, 2000)
            for width in range(40, 101, 3):
                for a, b in re.findall(r"(\S*[A-Za-z])-\n\s*([A-Za-z]\S*)", self.render(page, width)):
                    with self.subTest(page=page, width=width, word=f"{a}-{b}"):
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
