"""Prompted input: koldern FIRST.STV, and koldern alone for a session."""

import os
import time
import unittest

from harness import BANNER, DOS, TOS, WINDOWS, Background, ScratchCase, dialogue, out_name, screen
from stvset import volumes, write_set

SRC = b"Source file: "
DST = b"Destination directory: "

A = out_name(b"", b"A")  # A.ST in the current directory
A_OUT = out_name(b"out", b"A")
B = out_name(b"", b"B")
B_OUT = out_name(b"out", b"B")
# Answers of 79 and 78 characters naming L_BASE.STV and M_BASE.STV. DOS
# and TOS names are 8.3, so there the length is made up by ".\\" in front.
if DOS or TOS:
    L_BASE, M_BASE = b"L", b"MM"
    LONG79 = b".\\" * 37 + L_BASE + b".STV"
    LONG78 = b".\\" * 36 + M_BASE + b".STV"
else:
    L_BASE, M_BASE = b"L" * 75, b"M" * 74
    LONG79 = L_BASE + b".STV"
    LONG78 = M_BASE + b".STV"
assert (len(LONG79), len(LONG78)) == (79, 78)


def image_a(dest):  # A.STV, then A.ST0: 2 + 3 bytes
    return dialogue(dest, [b"A.ST0"], 5)


def image_b(dest):  # B.STV alone: 1 byte
    return dialogue(dest, total=1)


# name, arguments, standard input, output after the banner, status, files made
CASES = [
    ("one argument, directory", [b"A.STV"], b"out\n\n", DST + image_a(A_OUT), 0, {"out/A.ST": b"aaAAA"}),
    ("one argument, empty directory", [b"A.STV"], b"\n\n", DST + image_a(A), 0, {"A.ST": b"aaAAA"}),
    ("one argument, end of input", [b"A.STV"], b"", DST + image_a(A), 0, {"A.ST": b"aaAAA"}),
    ("two images, then an empty line", [], b"A.STV\nout\n\nB.STV\n\n\n",
     SRC + DST + image_a(A_OUT) + SRC + DST + image_b(B) + SRC, 0, {"out/A.ST": b"aaAAA", "B.ST": b"b"}),
    ("ENTER alone at the first source prompt", [], b"\nB.STV\n", SRC, 0, {}),
    ("spaces as the source", [], b"   \n\n", SRC + DST + b"Error: cannot open    \n", 1, {}),
    ("79 characters take the line break as the directory", [], LONG79 + b"\n\n",
     SRC + DST + dialogue(out_name(b"", L_BASE), total=2) + SRC, 0, {L_BASE.decode() + ".ST": b"ll"}),
    ("78 characters are taken whole", [], LONG78 + b"\nout\n\n",
     SRC + DST + dialogue(out_name(b"out", M_BASE), total=2) + SRC, 0, {"out/" + M_BASE.decode() + ".ST": b"mm"}),
    ("over 80 characters run on into the next answer", [], LONG79 + b"out\n\n",
     SRC + DST + dialogue(out_name(b"out", L_BASE), total=2) + SRC, 0, {"out/" + L_BASE.decode() + ".ST": b"ll"}),
    ("text after a disk prompt is the next source", [], b"A.STV\n\nxB.STV\nout\n\n",
     SRC + DST + image_a(A) + SRC + DST + image_b(B_OUT) + SRC, 0, {"A.ST": b"aaAAA", "out/B.ST": b"b"}),
    ("a pending line break after a disk prompt ends the session", [], b"A.STV\nout\nx\nB.STV\n",
     SRC + DST + image_a(A_OUT) + SRC, 0, {"out/A.ST": b"aaAAA"}),
    ("end of input at the first source prompt", [], b"", SRC, 0, {}),
    ("end of input at a later source prompt", [], b"A.STV\nout\n\n",
     SRC + DST + image_a(A_OUT) + SRC, 0, {"out/A.ST": b"aaAAA"}),
    ("end of input at the first destination prompt", [], b"B.STV\n", SRC + DST + image_b(B) + SRC, 0, {"B.ST": b"b"}),
    ("end of input at a later destination prompt", [], b"A.STV\nout\n\nB.STV",
     SRC + DST + image_a(A_OUT) + SRC + DST + image_b(B) + SRC, 0, {"out/A.ST": b"aaAAA", "B.ST": b"b"}),
    ("end of input at the first disk prompt", [], b"A.STV\nout\n", SRC + DST + image_a(A_OUT) + SRC, 0,
     {"out/A.ST": b"aaAAA"}),
    ("end of input at a later disk prompt", [], b"B.STV\nout\nA.STV\n",
     SRC + DST + image_b(B_OUT) + SRC + DST + image_a(A) + SRC, 0, {"out/B.ST": b"b", "A.ST": b"aaAAA"}),
    ("a failure in a later image ends the session", [], b"B.STV\n\nNONE.STV\n\nA.STV\n\n\n",
     SRC + DST + image_b(B) + SRC + DST + b"Error: cannot open NONE.STV\n", 1, {"B.ST": b"b"}),
]


class PipedSessions(ScratchCase):
    def setUp(self):
        super().setUp()
        write_set(self.dir, "A.STV", volumes([b"aa", b"AAA"]))
        write_set(self.dir, "B.STV", volumes([b"b"]))
        write_set(self.dir, L_BASE.decode() + ".STV", volumes([b"ll"]))
        write_set(self.dir, M_BASE.decode() + ".STV", volumes([b"mm"]))
        (self.dir / "out").mkdir()
        self.volumes = self.files()

    def files(self):
        """Every file under the scratch directory, by relative path."""
        found = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.dir).replace(os.sep, "/")] = f.read()
        return found

    def check_files(self, made):
        """The volumes are unchanged and the files made are the only others;
        those are then removed."""
        left = self.files()
        for name, data in self.volumes.items():
            self.assertEqual(left.pop(name), data, "volume %s changed" % name)
        self.assertEqual(left, made)
        for name in made:
            os.unlink(self.dir / name)

    def test_sessions(self):
        for what, args, stdin, output, status, made in CASES:
            with self.subTest(what):
                self.assertRun(args, BANNER + output, status, stdin=stdin)
                self.check_files(made)


@unittest.skipUnless(WINDOWS or DOS or TOS, "standard input is read as text on Windows, DOS and TOS only")
class WindowsLineEnds(PipedSessions):
    def test_sessions(self):
        # CR LF ends an answer just as a line break does.
        stdin = b"A.STV\r\nout\r\n\r\nB.STV\r\n\r\n\r\n"
        self.assertRun([], BANNER + SRC + DST + image_a(A_OUT) + SRC + DST + image_b(B) + SRC, 0, stdin=stdin)
        self.assertEqual((self.dir / "out/A.ST").read_bytes(), b"aaAAA")
        self.assertEqual((self.dir / "B.ST").read_bytes(), b"b")

    @unittest.skipUnless(DOS, "Ctrl-Z as the end of text is the DOS reader's rule")
    def test_ctrl_z_ends_input(self):
        # What comes before a Ctrl-Z is still an answer; nothing after it is
        # read, whatever it holds.
        cases = [  # name, standard input, output after the banner, files made
            ("at a source prompt", b"A.STV\r\nout\r\n\r\n\x1aB.STV\r\n\r\n", SRC + DST + image_a(A_OUT) + SRC,
             {"out/A.ST": b"aaAAA"}),
            ("within an answer", b"B.STV\x1aout\r\n", SRC + DST + image_b(B) + SRC, {"B.ST": b"b"}),
            ("at a disk prompt", b"A.STV\r\n\r\n\x1a\r\nB.STV\r\n", SRC + DST + image_a(A) + SRC, {"A.ST": b"aaAAA"}),
        ]
        for what, stdin, output, made in cases:
            with self.subTest(what):
                self.assertRun([], BANNER + output, 0, stdin=stdin)
                for name, data in made.items():
                    self.assertEqual((self.dir / name).read_bytes(), data)
                    os.unlink(self.dir / name)
                self.assertEqual(self.files(), self.volumes)


@unittest.skipUnless(DOS, "the DOS reader's own answers, and its hook on INT 21h")
class DosAnswers(PipedSessions):
    def test_sessions(self):
        # From a file, as the tests above. At the console, which the hook on
        # INT 21h stands for (one line a read, each echoed after the prompt
        # that asked for it, as the screen shows it), a Ctrl-Z after text
        # ends that answer only: the next prompt asks again.
        # V.ST is a volume whose output is itself.
        (self.dir / "V.ST").write_bytes(volumes([b"v"])[0])
        self.volumes["V.ST"] = (self.dir / "V.ST").read_bytes()
        cases = [  # name, at the console, arguments, standard input, output after the banner, status, files made
            ("a NUL ends the name, its line still ends the answer", False, [], b"A.STV\0junk\r\nout\r\n\r\n",
             screen(SRC + DST + image_a(A_OUT) + SRC), 0, {"out/A.ST": b"aaAAA"}),
            ("nothing after a Ctrl-Z is read, beyond the read-ahead either", False, [],
             b"A.STV\r\n\r\n\x1a" + b"x" * 200, screen(SRC + DST + image_a(A) + SRC), 0, {"A.ST": b"aaAAA"}),
            # The files of the first image are long closed: nothing known of
            # them may stand for the files of the second.
            ("a later image's first volume is its output", False, [], b"A.STV\r\n\r\n\r\nV.ST\r\n\r\n",
             screen(SRC + DST + image_a(A) + SRC + DST + dialogue(b"V.ST")
                    + b"Error: output file is the first volume: V.ST\n"), 1, {"A.ST": b"aaAAA"}),
            ("console: a source, then the destination is asked", True, [],
             [b"A.STV\x1a\r\n", b"out\r\n", b"\x1a\r\n", b"B.STV\r\n", b"\x1a\r\n", b"\r\n"],
             [SRC, DST, dialogue(A_OUT, [b"A.ST0"]), b"\nTotal bytes = 5\n\n" + SRC, DST, image_b(B) + SRC, b""], 0,
             {"out/A.ST": b"aaAAA", "B.ST": b"b"}),
            ("console: a destination, then the disk prompt waits", True, [b"A.STV"], [b"out\x1a\r\n", b"\r\n"],
             [DST, dialogue(A_OUT, [b"A.ST0"]), b"\nTotal bytes = 5\n\n"], 0, {"out/A.ST": b"aaAAA"}),
        ]
        for what, console, args, stdin, output, status, made in cases:
            with self.subTest(what):
                env = os.environ
                if console:
                    # What is typed shows right after the prompt it answers.
                    output = b"".join(screen(text) + typed for text, typed in zip(output, stdin + [b""]))
                    stdin = b"".join(stdin)
                    (self.dir / "HOOK.TXT").write_bytes(b"con")
                    env = dict(os.environ, DOSRUN_HOOK=os.environ["KOLDERN_DOS_HOOK"])
                rc, out = self.run_prog(args, stdin, env=env)
                self.assertEqual((out, rc), (screen(BANNER) + output, status))
                self.check_files(made)


@unittest.skipIf(DOS or TOS, "DOSBox and Hatari (tosrun.py) take standard input from a file: no answer can follow a"
                 " prompt")
class Interactive(ScratchCase):
    def test_each_prompt_shows_before_the_wait(self):
        # Answer every prompt only once its text has reached the pipe: if
        # the program waited with the prompt still buffered, this would hang.
        write_set(self.dir, "A.STV", volumes([b"aa", b"AAA"]))
        prog = Background(self, [])
        steps = [(SRC, b"A.STV\n"), (DST, b"\n"), (b"Press ENTER when ready...", b"\n"), (SRC, b"\n")]
        for prompt, answer in steps:
            prog.expect(screen(prompt))
            prog.send(answer)
        self.assertEqual(prog.wait(), (0, screen(BANNER + SRC + DST + image_a(A) + SRC)))
        self.assertEqual((self.dir / "A.ST").read_bytes(), b"aaAAA")


@unittest.skipIf(DOS or TOS, "DOSBox and Hatari (tosrun.py) take standard input from a file, not a terminal")
@unittest.skipIf(WINDOWS or not hasattr(os, "openpty"), "a POSIX pseudo-terminal")
class Terminal(ScratchCase):
    """Ctrl-D at a terminal ends one answer, not the whole input: the next
    prompt waits for the user again."""

    def start(self, args):
        self.prog = Background(self, args, terminal=True)

    def expect(self, text):
        self.prog.expect(text)

    def still_waiting(self):
        """The program is blocked at its prompt, having printed nothing more."""
        before = self.prog.seen
        time.sleep(0.3)
        self.assertEqual(self.prog.seen, before)
        self.assertIsNone(self.prog.p.poll())

    def type(self, keys):
        self.prog.send(keys)

    def test_ctrl_d_at_the_destination_then_a_disk_prompt_waits(self):
        write_set(self.dir, "A.STV", volumes([b"aa", b"AAA"]))
        os.rename(self.dir / "A.ST0", self.dir / "disk2")
        self.start([b"A.STV"])
        self.expect(DST)
        self.type(b"\x04")  # the current directory
        self.expect(b"Press ENTER when ready...")
        self.still_waiting()  # the disk is not in yet
        os.rename(self.dir / "disk2", self.dir / "A.ST0")
        self.type(b"\n")
        self.expect(b"Total bytes = 5\n\n")
        self.assertEqual(self.prog.wait(), (0, BANNER + DST + image_a(A)))

    def test_text_ended_by_ctrl_d_answers_that_prompt_only(self):
        # Text, then Ctrl-D: the text goes to the program without a line
        # break; a second Ctrl-D ends the input there. Either way the answer
        # is the text, and every prompt after it waits for the user.
        write_set(self.dir, "A.STV", volumes([b"aa", b"AAA"]))
        write_set(self.dir, "C.STV", volumes([b"c", b"C", b"cc"]))
        (self.dir / "out").mkdir()
        def disk(name):
            return name + b"\nPress ENTER when ready..."

        rows = [  # name, arguments, each prompt with what is typed there, the output after the banner, files made
            ("destination, then Ctrl-D twice", [b"A.STV"], [(DST, b"out\x04\x04"), (disk(b"A.ST0"), b"\n")],
             DST + image_a(A_OUT), {"out/A.ST": b"aaAAA"}),
            ("source, then Ctrl-D twice", [],
             [(SRC, b"A.STV\x04\x04"), (DST, b"out\n"), (disk(b"A.ST0"), b"\n"), (b"\n\n" + SRC, b"\n")],
             SRC + DST + image_a(A_OUT) + SRC, {"out/A.ST": b"aaAAA"}),
            ("disk prompt, then Ctrl-D", [b"C.STV"], [(DST, b"\n"), (disk(b"C.ST0"), b"x\x04"), (disk(b"C.ST1"), b"\n")],
             DST + dialogue(out_name(b"", b"C"), [b"C.ST0", b"C.ST1"], 4), {"C.ST": b"cCcc"}),
        ]
        for what, args, steps, output, made in rows:
            with self.subTest(what):
                self.start(args)
                for prompt, keys in steps:
                    self.expect(prompt)
                    self.still_waiting()
                    self.type(keys)
                self.assertEqual(self.prog.wait(), (0, BANNER + output))
                for name, data in made.items():
                    self.assertEqual((self.dir / name).read_bytes(), data)
                    os.unlink(self.dir / name)

    def test_session_goes_on_after_ctrl_d_at_a_disk_prompt(self):
        write_set(self.dir, "A.STV", volumes([b"aa", b"AAA"]))
        write_set(self.dir, "B.STV", volumes([b"b"]))
        self.start([])
        self.expect(SRC)
        self.type(b"A.STV\n")
        self.expect(DST)
        self.type(b"\n")
        self.expect(b"Press ENTER when ready...")
        self.type(b"\x04")
        self.expect(SRC)
        self.still_waiting()
        self.type(b"B.STV\n")
        self.expect(DST)
        self.type(b"\n")
        self.expect(SRC)
        self.type(b"\n")
        self.assertEqual(self.prog.wait(), (0, BANNER + SRC + DST + image_a(A) + SRC + DST + image_b(B) + SRC))
        self.assertEqual((self.dir / "A.ST").read_bytes(), b"aaAAA")
        self.assertEqual((self.dir / "B.ST").read_bytes(), b"b")


if __name__ == "__main__":
    unittest.main()
