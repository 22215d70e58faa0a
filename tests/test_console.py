"""The Windows console, under Wine on a pseudo-terminal: what is typed there
(Ctrl-Z, lines longer than one read of the console) and what is shown
there (bytes from a pipe that are not UTF-8)."""

import os
import subprocess
import time
import unittest

try:
    import termios
except ImportError:
    termios = None

from harness import TIMEOUT, command, dialogue, kill, out_name, start
from stvset import volumes, write_set
from test_names_unicode import ConsoleCase

SRC = b"Source file: "
DST = b"Destination directory: "
ENTER = b"Press ENTER when ready..."


def utf8(text):
    return text.encode("utf-8")


class Console(ConsoleCase):
    def setUp(self):
        super().setUp()
        os.close(self.slave)  # each run makes its own terminal

    def terminal(self):
        super().terminal()
        # A Windows console has no suspend key: the terminal's own, Ctrl-Z,
        # is switched off, so that the key reaches the console as typed.
        attrs = termios.tcgetattr(self.slave)
        attrs[6][termios.VSUSP] = b"\0"
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    def start(self, args, stdin=None):
        """Runs the program on a new terminal; with stdin, standard input
        is a pipe that gives those bytes instead."""
        self.terminal()
        try:
            self.p = start(command(args), cwd=self.dir, stdout=self.slave, stderr=subprocess.DEVNULL,
                           stdin=self.slave if stdin is None else subprocess.PIPE)
        finally:
            os.close(self.slave)  # the program's end then ends the terminal
        self.addCleanup(self.p.wait, TIMEOUT)
        self.addCleanup(lambda: self.p.poll() is None and kill(self.p))
        if stdin is not None:
            self.p.stdin.write(stdin)
            self.p.stdin.close()
        self.end = time.monotonic() + 4 * TIMEOUT
        self.at = 0

    def expect(self, text):
        """Waits for text to be shown after what was expected last."""
        shown = self.read_until(lambda t: t.find(text, self.at) >= 0, self.end)
        self.assertTrue(shown, "no %r: %r" % (text, self.screen()))
        self.at = self.screen().find(text, self.at) + len(text)

    def type(self, *keys):
        """Types keys once the console reads (see test_typed_names), each
        piece on its own: Wine decodes what it reads from the terminal a
        read at a time, so a character cut by its read would be lost."""
        self.assertTrue(self.reading(self.end), "the program never read")
        time.sleep(0.2)
        for piece in keys:
            while piece:
                piece = piece[os.write(self.master, piece):]
            self.read_until(lambda t: False, time.monotonic() + 0.02)  # its echo, so that none waits

    def files(self):
        """Every file below the scratch directory: its path there, its bytes."""
        return {str(p.relative_to(self.dir)): p.read_bytes() for p in self.dir.rglob("*") if p.is_file()}

    def still_waiting(self):
        """The program waits, having shown nothing past its prompt."""
        before = len(self.screen())
        self.read_until(lambda t: len(t) > before, time.monotonic() + 1.5)
        self.assertEqual(self.screen()[before:], b"")
        self.assertIsNone(self.p.poll())

    def finish(self):
        """The program ends with status 0; what it showed last is kept."""
        self.read_until(lambda t: False, self.end)  # to the end of the terminal
        status = self.p.wait(TIMEOUT)
        self.assertEqual(status, 0, self.screen()[-2000:].decode("utf-8", "replace"))

    def test_ctrl_z_at_the_destination(self):
        # Ctrl-Z after text ends that answer and goes with it: the disk
        # prompt then waits for the disk. Alone on its line it is an empty
        # answer, and the next prompt waits too. Text after it is dropped.
        # Then the disk prompt is answered with ENTER or with a Ctrl-Z alone.
        for keys, enter, made in [(b"out\x1a", b"\x1a", "out/A.ST"), (b"\x1a", b"", "A.ST"),
                                  (b"out\x1adropped", b"", "out/A.ST")]:
            with self.subTest(keys=keys, enter=enter):
                write_set(self.dir, "A.STV", volumes([b"aa", b"AAA"]))
                os.rename(self.dir / "A.ST0", self.dir / "disk2")
                (self.dir / "out").mkdir(exist_ok=True)
                self.start(["A.STV"])
                self.expect(DST)
                self.type(keys + b"\r")
                self.expect(ENTER)
                self.still_waiting()  # the disk is not in yet
                os.rename(self.dir / "disk2", self.dir / "A.ST0")
                self.type(enter + b"\r")
                self.expect(b"Total bytes = 5")
                self.finish()
                self.assertEqual((self.dir / made).read_bytes(), b"aaAAA")
                (self.dir / made).unlink()

    def test_stray_bytes_from_a_pipe_are_shown_as_replacements(self):
        # Each byte that begins no character is one U+FFFD on the screen.
        self.start([], stdin=b"D\xe9mo-\xff\x80.STV\n")
        self.expect(b"Error: cannot open " + utf8("D\ufffdmo-\ufffd\ufffd.STV") + b"\n")
        self.assertEqual(self.p.wait(TIMEOUT), 1)

    def test_typed_lines_longer_than_a_read(self):
        # The console gives a line in reads of at most 1024 UTF-16 units.
        # One line of 24 images, each a source and a destination answer of
        # 79 bytes, so that each answer is cut from the line exactly: 1 992
        # units; a pair of them (U+1D11E) is cut by the end of the first
        # read. A unit lost or doubled anywhere shifts every answer after
        # it. (A terminal holds at most 4 095 bytes of a line, so the line
        # stays below.) And a line of 1 023 units, six images and the source
        # of a seventh: its CR ends the first read, and its LF, which ends
        # that last answer, comes alone in a read of its own.
        letters = "abcdefghijklmnopqrstuvwx"
        base = "ДД" + "中" * 6 + "𝄞" * 13
        dest = "𝄞" * 19 + "xy/"
        line = "".join(c + base + ".STV" + dest for c in letters)
        for c in letters:
            write_set(self.dir, c + base + ".STV", volumes([utf8(c)]))
        self.assertEqual({len(utf8(a)) for a in (base + "a.STV", dest)}, {79})
        units = line.encode("utf-16-le")
        self.assertTrue(len(units) // 2 > 1024 and 0xD800 <= int.from_bytes(units[2046:2048], "little") <= 0xDBFF)
        (self.dir / dest).mkdir()
        write_set(self.dir, "B.STV", volumes([b"b"]))
        src, out = ".\\" * 37 + "B.STV", ".\\" * 38 + "out"
        six = (src + out) * 6 + ".\\" * 35 + "B.STV"
        self.assertEqual((len(src), len(out), len(six)), (79, 79, 1023))
        (self.dir / "out").mkdir()
        shown = (dialogue(out_name(utf8(out), b"B"), total=1) + SRC + DST) * 6
        rows = [  # what, each text shown with the line typed after it, files made
            ("24 images", [(SRC, line)], {dest + c + base + ".ST": utf8(c) for c in letters}),
            ("1023 units", [(SRC, six), (shown, ""), (dialogue(b"B.ST", total=1) + SRC, "")],
             {"out/B.ST": b"b", "B.ST": b"b"}),
        ]
        volumes_only = self.files()
        for what, steps, made in rows:
            with self.subTest(what):
                self.start([])
                for text, typed in steps:
                    self.expect(text)
                    self.type(*[utf8(typed[k:k + 40]) for k in range(0, len(typed), 40)], b"\r")
                self.finish()
                left = self.files()
                for name, data in made.items():
                    self.assertEqual(left.pop(name, None), data, name)
                    self.path(name).unlink()
                self.assertEqual(left, volumes_only)

if __name__ == "__main__":
    unittest.main()
