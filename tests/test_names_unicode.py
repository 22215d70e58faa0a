"""Names beyond ASCII, on the command line and answered at the prompts.

On Windows the program takes its arguments as UTF-16 and holds them as
UTF-8, reads answers from a pipe as UTF-8 and opens every file by its
UTF-16 name; no code page stands between, so a name the ANSI code page
cannot hold still opens, and never a look-alike of it (Windows' best fit
makes Lódz of Łódź). Run under a locale whose code page holds none of
these names, an ANSI call anywhere shows here. On POSIX the names are
bytes and go through unchanged.
"""

import os
import re
import select
import shutil
import subprocess
import time
import unittest
from pathlib import Path

try:  # a terminal, for Wine's console
    import fcntl
    import struct
    import termios
except ImportError:
    termios = None

from harness import (BANNER, PROGRAM, RUNNER, SCALE, SEP, TIMEOUT, WINDOWS, Background, ScratchCase, command,
                     dialogue, kill, out_name, run, screen, start)
from stvset import names, volumes, write_set

SRC = b"Source file: "
DST = b"Destination directory: "

# Three directories of 100 characters (200 bytes each: the file system
# takes at most 255 in one name), so that the names are past 260 characters.
LONG = "/".join(c * 100 for c in "пжщ")

# The volume sets: directory, first volume, payloads. Łódź and Lódz each
# hold both spellings of the set, each with payloads of its own.
SETS = [
    ("Документы", "Диск.STV", [b"ru-1|", b"ru-2"]),
    ("ディスク", "データ.STV", [b"ja"]),
    ("Łódź", "Źródło.STV", [b"pl-real-1|", b"pl-real-2"]),
    ("Łódź", "Zródlo.STV", [b"pl-x-1|", b"pl-x-2"]),
    ("Lódz", "Zródlo.STV", [b"decoy-1|", b"decoy-2"]),
    ("Lódz", "Źródło.STV", [b"decoy-x-1|", b"decoy-x-2"]),
    ("nuty-𝄞", "𝄞.STV", [b"clef"]),  # outside the BMP: a UTF-16 pair
    (LONG, "Том.STV", [b"long-1|", b"long-2|", b"long-3"]),
]
# Destinations; Wynik-Lódz is the look-alike of Wynik-Łódź and stays empty.
DIRS = ["Результат", "出力", "Wynik-Łódź", "Wynik-Lódz"]

# first volume, destination directory, output file made (as a path below
# the scratch directory), its bytes
CASES = [
    ("Документы/Диск.STV", "Результат", "Результат/Диск.ST", b"ru-1|ru-2"),
    ("ディスク/データ.STV", "出力", "出力/データ.ST", b"ja"),
    ("Łódź/Źródło.STV", "Wynik-Łódź", "Wynik-Łódź/Źródło.ST", b"pl-real-1|pl-real-2"),
    ("Lódz/Zródlo.STV", "Wynik-Lódz", "Wynik-Lódz/Zródlo.ST", b"decoy-1|decoy-2"),
    ("Łódź/Zródlo.STV", "", "Zródlo.ST", b"pl-x-1|pl-x-2"),
    ("Lódz/Źródło.STV", "Wynik-Łódź", "Wynik-Łódź/Źródło.ST", b"decoy-x-1|decoy-x-2"),
    ("nuty-𝄞/𝄞.STV", "出力/", "出力/𝄞.ST", b"clef"),
    (LONG + "/Том.STV", LONG, LONG + "/Том.ST", b"long-1|long-2|long-3"),
    (LONG + "/Том.STV", "Результат", "Результат/Том.ST", b"long-1|long-2|long-3"),
]
CUT = 79  # an answer holds at most 79 bytes


def utf8(text):
    return text.encode("utf-8")


def files(top):
    """Every file below top: name relative to it (bytes), and its bytes."""
    found = {}
    for root, _, names in os.walk(os.fsencode(top)):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, os.fsencode(top)).replace(os.sep.encode(), b"/")] = f.read()
    return found


class UnicodeNames(ScratchCase):
    def setUp(self):
        super().setUp()
        for directory, first, payloads in SETS:
            (self.dir / directory).mkdir(parents=True, exist_ok=True)
            write_set(self.dir / directory, first, volumes(payloads))
        for directory in DIRS:
            (self.dir / directory).mkdir()
        self.before = files(self.dir)

    def assertMade(self, made):
        """Nothing but the files in made has appeared, and no volume changed;
        then the new files are removed for the next case."""
        made = {utf8(name): data for name, data in made.items()}
        left = files(self.dir)
        for name, data in self.before.items():
            self.assertEqual(left.pop(name, None), data, "volume %r changed" % name)
        self.assertEqual(left, made)
        for name in made:
            os.unlink(os.path.join(os.fsencode(self.dir), name))

    def image(self, src, dest):
        """The dialogue of one image: output name, disk prompts, total."""
        directory, first = src.rsplit("/", 1)
        payloads = next(p for d, f, p in SETS if d == directory and f == first)
        out = out_name(utf8(dest), utf8(first.split(".")[0]))
        further = [utf8(directory + "/") + n for n in names(utf8(first), len(payloads))[1:]]
        return dialogue(out, further, sum(map(len, payloads))), len(further)

    def test_names_on_the_command_line(self):
        for src, dest, made, data in CASES:
            with self.subTest(src=src, dest=dest):
                expected, waits = self.image(src, dest)
                self.assertRun([src, dest], BANNER + expected, 0, stdin=b"\n" * waits)
                self.assertMade({made: data})

    def test_names_answered_at_the_prompts(self):
        for src, dest, made, data in CASES:
            if len(utf8(src)) >= CUT or len(utf8(dest)) >= CUT:
                continue  # longer than an answer can be
            with self.subTest(src=src, dest=dest):
                expected, waits = self.image(src, dest)
                stdin = utf8(src) + b"\n" + utf8(dest) + b"\n" + b"\n" * waits + b"\n"
                self.assertRun([], BANNER + SRC + DST + expected + SRC, 0, stdin=stdin)
                self.assertMade({made: data})

    def test_one_argument_then_a_prompt(self):
        expected, waits = self.image("Łódź/Źródło.STV", "Wynik-Łódź")
        self.assertRun(["Łódź/Źródło.STV"], BANNER + DST + expected, 0,
                       stdin=utf8("Wynik-Łódź\n") + b"\n" * waits)
        self.assertMade({"Wynik-Łódź/Źródło.ST": b"pl-real-1|pl-real-2"})

    def test_output_that_is_the_first_volume(self):
        # The identity check finds the volume by the same name as the open,
        # not its look-alike, which would let the output truncate it.
        for d in ("Łódź", "Lódz"):
            (self.dir / d / "Obraz.ST").write_bytes(volumes([b"keep " + utf8(d)])[0])
        self.before = files(self.dir)
        out = out_name(utf8("Łódź"), utf8("Obraz"))
        self.assertRun(["Łódź/Obraz.ST", "Łódź"], BANNER + dialogue(out)
                       + b"Error: output file is the first volume: " + out + b"\n", 1)
        self.assertMade({})

    def test_names_that_do_not_exist(self):
        # Each has a look-alike here that must not be taken for it.
        self.assertRun(["Łódz/Źródło.STV", ""], BANNER + utf8("Error: cannot open Łódz/Źródło.STV\n"), 1)
        out = out_name(utf8("Wynik-Łódz"), utf8("Źródło"))
        self.assertRun(["Łódź/Źródło.STV", "Wynik-Łódz"], BANNER + dialogue(out)
                       + b"Error: cannot create " + out + b"\n", 1)
        self.assertMade({})


class BytesFromAPipe(ScratchCase):
    """What a pipe can give that a name on Windows cannot hold."""

    def test_name_that_is_not_utf8(self):
        # Latin-1 bytes. Windows names are Unicode, so no file has this
        # name there, and a look-alike (the valid Démo, the replacement
        # character) must not be opened instead. POSIX names are bytes: the
        # file of exactly these bytes is the one.
        latin1 = b"D\xe9mo.STV"
        for name in ["Démo.STV", "D\ufffdmo.STV"]:
            write_set(self.dir, name, volumes([b"look-alike"]))
        (self.dir / "out-é").mkdir()
        before = files(self.dir)
        if WINDOWS:
            self.assertRun([], BANNER + SRC + DST + b"Error: cannot open " + latin1 + b"\n", 1,
                           stdin=latin1 + b"\n\n")
            # The same for a destination: nothing is created.
            self.assertRun([], BANNER + SRC + DST + dialogue(b"out-\xe9" + SEP + b"D\xc3\xa9mo.ST")
                           + b"Error: cannot create out-\xe9" + SEP + b"D\xc3\xa9mo.ST\n", 1,
                           stdin=utf8("Démo.STV\n") + b"out-\xe9\n")
            self.assertEqual(files(self.dir), before)
        else:
            with open(os.path.join(os.fsencode(self.dir), latin1), "wb") as f:
                f.write(volumes([b"latin-1"])[0])
            self.assertRun([], BANNER + SRC + DST + dialogue(b"D\xe9mo.ST", total=7) + SRC, 0,
                           stdin=latin1 + b"\n\n\n")
            with open(os.path.join(os.fsencode(self.dir), b"D\xe9mo.ST"), "rb") as f:
                self.assertEqual(f.read(), b"latin-1")

    def test_answer_cut_at_79_bytes(self):
        # 40 two-byte letters: the 79th byte is the first half of the last.
        # Windows ends the answer in front of that letter, which then begins
        # the next answer; POSIX takes the 79 bytes as they come.
        answer = utf8("Д" * 40 + ".STV")
        whole = utf8("Д" * 39)
        write_set(self.dir, "Д" * 39, volumes([b"cut"]))
        (self.dir / "Д.STV").mkdir()
        if WINDOWS:
            out = utf8("Д.STV") + SEP + whole + b".ST"
            self.assertRun([], BANNER + SRC + DST + dialogue(out, total=3) + SRC, 0, stdin=answer + b"\n\n")
            self.assertEqual((self.dir / "Д.STV" / ("Д" * 39 + ".ST")).read_bytes(), b"cut")
        else:
            self.assertRun([], BANNER + SRC + DST + b"Error: cannot open " + answer[:CUT] + b"\n", 1,
                           stdin=answer + b"\n\n")

    def test_wait_for_enter_takes_a_whole_character(self):
        # The wait reads one byte. On Windows a letter of two is taken
        # whole, so the next prompt gets the line break after it; on POSIX
        # its second byte is left for the source prompt.
        write_set(self.dir, "A.STV", volumes([b"a", b"A"]))
        stdin = b"A.STV\n\n" + utf8("é") + b"\n"
        image = dialogue(b"A.ST", [b"A.ST0"], 2)
        if WINDOWS:
            self.assertRun([], BANNER + SRC + DST + image + SRC, 0, stdin=stdin)
        else:
            self.assertRun([], BANNER + SRC + DST + image + SRC + DST + b"Error: cannot open \xa9\n", 1, stdin=stdin)
        self.assertEqual((self.dir / "A.ST").read_bytes(), b"aA")

    @unittest.skipUnless(WINDOWS, "characters are taken whole from a pipe on Windows only")
    def test_wait_for_enter_takes_a_character_split_across_reads(self):
        # The bytes of one character come in two writes to the pipe, a pause
        # between, so that the program reads the first part alone: the wait
        # takes the character whole once the rest has come, and leaves what
        # follows it. Its line break answers the next disk prompt, and the
        # next line is the next source name.
        write_set(self.dir, "A.STV", volumes([b"a", b"b", b"c"]))
        write_set(self.dir, "B.STV", volumes([b"B"]))
        merges = (BANNER + SRC + DST + dialogue(b"A.ST", [b"A.ST0", b"A.ST1"], 3) + SRC + DST
                  + dialogue(b"B.ST", total=1) + SRC)
        for char, cut in [("é", 1), ("€", 1), ("€", 2), ("😀", 1), ("😀", 3)]:
            with self.subTest(char=char, cut=cut):
                prog = Background(self, [])
                prog.send(b"A.STV\n\n")
                prog.expect(screen(b"\nInsert disk with A.ST0\nPress ENTER when ready..."))
                prog.send(utf8(char)[:cut])
                time.sleep(0.1 * SCALE)
                prog.send(utf8(char)[cut:] + b"\nB.STV\n\n\n")
                self.assertEqual(prog.wait(), (0, screen(merges)))
                self.assertEqual(((self.dir / "A.ST").read_bytes(), (self.dir / "B.ST").read_bytes()), (b"abc", b"B"))

    @unittest.skipUnless(WINDOWS, "Ctrl-Z ends the input on Windows only")
    def test_ctrl_z_is_one_end_of_input(self):
        # As at the command prompt: text before it is an answer; the Ctrl-Z
        # then ends one read, the rest of its line is dropped, and the next
        # read goes on with the next line.
        write_set(self.dir, "A.STV", volumes([b"a", b"A"]))
        write_set(self.dir, "B.STV", volumes([b"b"]))
        (self.dir / "out").mkdir()
        # The destination ends at the first Ctrl-Z, which then ends the wait
        # for ENTER; the second ends the next destination answer.
        stdin = b"A.STV\r\nout\x1a dropped\r\nB.STV\r\n\x1a dropped too\r\n\r\nnot read\r\n"
        self.assertRun([], BANNER + SRC + DST + dialogue(out_name(b"out", b"A"), [b"A.ST0"], 2)
                       + SRC + DST + dialogue(b"B.ST", total=1) + SRC, 0, stdin=stdin)
        self.assertEqual((self.dir / "out/A.ST").read_bytes(), b"aA")
        self.assertEqual((self.dir / "B.ST").read_bytes(), b"b")


# Names at the edges of each length of UTF-8 and around the surrogates, and
# pairs of names whose code points differ in one bit of a lead or a
# continuation byte, so that a decoder or an encoder wrong by one bit opens
# the other file of the pair, or none.
EDGES = ["\u0080", "£", "\u07ff", "\u0800", "中", "\ud7ff", "\ue000", "\ufffd", "\uffff", "\U00010000",
         "🐀", "🏿", "🙀", "😀", "\U00030041", "\U000f0041", "\U0010ffff"]

# Bytes that are not UTF-8, each beside the files a lenient decoder would
# take it for: the same name with the bad bytes read as A, as U+FFFD, or
# dropped.
NOT_UTF8 = [b"\xe0\x81\x81", b"\xc1\x81", b"\xf0\x80\x81\x81", b"\xed\xa0\x80", b"\xed\xbf\xbf",
            b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80", b"\x80A", b"A\xbf", b"\xe4\xb8", b"\xf0\x9f\x98",
            b"\xfe", b"\xff"]
LOOK_ALIKES = ["A", "\ufffd", "\ufffdA", "A\ufffd", "\ufffd\ufffd", "\ufffd\ufffd\ufffd", "", "þ", "ÿ"]


class NamesAtTheEdges(ScratchCase):
    def setUp(self):
        super().setUp()
        for name in set(EDGES + LOOK_ALIKES):
            write_set(self.dir, "N" + name + ".STV", volumes([utf8(name) or b"-"]))
            (self.dir / ("out-" + name)).mkdir()
        self.before = files(self.dir)

    def test_each_name_opens_its_own_file(self):
        for name in EDGES:
            for how in ("argument", "answer"):
                with self.subTest(name="U+%04X" % ord(name), how=how):
                    dest, out = utf8("out-" + name), utf8("N" + name)
                    expected = dialogue(out_name(dest, out), total=len(utf8(name)))
                    if how == "argument":
                        self.assertRun([utf8("N" + name + ".STV"), dest], BANNER + expected, 0)
                    else:
                        self.assertRun([], BANNER + SRC + DST + expected + SRC, 0,
                                       stdin=utf8("N" + name + ".STV\n") + dest + b"\n\n")
                    made = files(self.dir)
                    self.assertEqual(made.pop(utf8("out-" + name + "/N" + name + ".ST")), utf8(name))
                    self.assertEqual(made, self.before)
                    os.unlink(self.path("out-" + name) / ("N" + name + ".ST"))

    def test_bytes_that_are_not_utf8_name_no_file(self):
        for bad in NOT_UTF8:
            with self.subTest(bad=bad):
                self.assertRun([], BANNER + SRC + DST + b"Error: cannot open N" + bad + b".STV\n", 1,
                               stdin=b"N" + bad + b".STV\n\n")
                out = out_name(b"out-" + bad, b"NA")
                self.assertRun([], BANNER + SRC + DST + dialogue(out) + b"Error: cannot create " + out + b"\n", 1,
                               stdin=b"NA.STV\nout-" + bad + b"\n")
                self.assertEqual(files(self.dir), self.before)


def many_images():
    """45 images of B.STV on one stream of CR LF lines, more than one read
    of the pipe: a CR ends that read, so that its LF comes with the next."""
    src = b".\\" * 36 + b"B.STV\r\n"
    for pad in range(100):
        dests = [b".\\" * ((k * 7 + pad) % 37) + (b"out" if k % 2 else b"out\\") for k in range(45)]
        stream = b"".join(src + d + b"\r\n" for d in dests) + b"\r\n"
        if stream[4095:4096] == b"\r":
            break
    assert stream[4095:4096] == b"\r"
    output = b"".join(SRC + DST + dialogue(out_name(d, b"B"), total=1) for d in dests) + SRC
    return [stream], output, 0, {"out/B.ST": b"b"}


def cr_at_the_end_of_pend():
    """Three images of B.STV in answers of 79 bytes, then a source answer
    whose lone CR comes as byte 512 of the text, one past what the program
    holds pending: the read that fills it must stop in front of the CR,
    which takes two bytes there once it is known not to begin a CR LF."""
    src, dst = b".\\" * 37 + b"B.STV", b".\\" * 38 + b"out"
    last = b"N" * 37 + b"\r!" + b"N" * 40
    stream = (src + dst) * 3 + last + b"\n"
    assert (len(src), len(dst), len(last), stream.index(b"\r")) == (79, 79, 79, 511)
    output = (SRC + DST + dialogue(out_name(dst, b"B"), total=1)) * 3 + SRC + DST + b"Error: cannot open " + last + b"\n"
    return [stream], output, 1, {"out/B.ST": b"b"}


B_DOT = out_name(b"", b"B")
B_OUT = out_name(b"out", b"B")
A_IMAGE = dialogue(out_name(b"", b"A"), [b"A.ST0"], 2)
# what, the pieces of standard input (a pause between), output after the
# banner, status, files made
STREAMS = [
    ("the wait answered with " + what, [b"A.STV\n\n" + answer + b"\n"], SRC + DST + A_IMAGE + SRC, 0,
     {"A.ST": b"aA"}) for what, answer in [("U+00A3", utf8("£")), ("U+07FF", utf8("\u07ff")), ("U+0905", utf8("अ")),
                                            ("U+1D11E", utf8("𝄞")), ("U+10FFFD", utf8("\U0010fffd"))]
] + [
    ("the wait takes A of A and stray bytes", [b"A.STV\n\nA\x80\x80\x80\n"],
     SRC + DST + A_IMAGE + SRC + DST + b"Error: cannot open \x80\x80\x80\n", 1, {"A.ST": b"aA"}),
    ("a character cut by two writes", [utf8("Д" * 39) + b"\xd0", b"\x94.STV\n\n"],
     SRC + DST + dialogue(utf8("Д.STV\\" + "Д" * 39 + ".ST"), total=3) + SRC, 0, {"Д.STV/" + "Д" * 39 + ".ST": b"cut"}),
    ("each answer in a read of its own", [b"A.STV\n", b"\n", b"\n", b"B.STV\n", b"out\n", b"\n"],
     SRC + DST + A_IMAGE + SRC + DST + dialogue(B_OUT, total=1) + SRC, 0, {"A.ST": b"aA", "out/B.ST": b"b"}),
    ("45 images on one pipe",) + many_images(),
    ("Ctrl-Z alone on a line", [b"B.STV\r\n\x1a\r\nB.STV\r\nout\r\n\r\n"],
     SRC + DST + dialogue(B_DOT, total=1) + SRC + DST + dialogue(B_OUT, total=1) + SRC, 0,
     {"B.ST": b"b", "out/B.ST": b"b"}),
    ("the input ends in a lone CR", [b"B.STV\r"], SRC + DST + b"Error: cannot open B.STV\r\n", 1, {}),
    ("a stray byte before a line break", [b"A\xff\nB.STV\n"], SRC + DST + b"Error: cannot open A\xff\n", 1, {}),
] + [
    # The lowest and the highest lead byte of two: each one character at
    # the cut, which then begins the next answer.
    ("a character of two cut by the end of an answer, " + what, [utf8("Д" * 39 + c + ".STV\n\n")],
     SRC + DST + dialogue(utf8(c + ".STV\\" + "Д" * 39 + ".ST"), total=3) + SRC, 0,
     {c + ".STV/" + "Д" * 39 + ".ST": b"cut"}) for what, c in [("U+00A3", "£"), ("U+07FF", "\u07ff")]
] + [
    # A lead byte that B does not continue is a stray byte of its own: the
    # wait takes it alone, and B begins the next answer.
    ("the wait takes a lead byte not continued", [b"A.STV\n\n\xc3B.STV\n\n"],
     SRC + DST + A_IMAGE + SRC + DST + dialogue(B_DOT, total=1) + SRC, 0, {"A.ST": b"aA", "B.ST": b"b"}),
    ("the wait takes a character that ends the input", [b"A.STV\n\n" + utf8("Д")], SRC + DST + A_IMAGE + SRC, 0,
     {"A.ST": b"aA"}),
    ("a lone lead byte, then the end of input", [b"\xd0"], SRC + DST + b"Error: cannot open \xd0\n", 1, {}),
    # A CR that no LF follows is text, also in front of a Ctrl-Z (AB.STV
    # is there to be opened should the CR be dropped).
    ("a CR inside a line", [b"A\rB.STV\n\n"], SRC + DST + b"Error: cannot open A\rB.STV\n", 1, {}),
    ("a CR before a Ctrl-Z", [b"B.STV\r\x1a\r\n\n"], SRC + DST + b"Error: cannot open B.STV\r\n", 1, {}),
    ("a lone CR at the end of the pending text",) + cr_at_the_end_of_pend(),
    ("a piece of one byte that is not a line break", [b"B.STV\n", b"o", b"ut\n\n"],
     SRC + DST + dialogue(B_OUT, total=1) + SRC, 0, {"out/B.ST": b"b"}),
]


@unittest.skipUnless(WINDOWS, "answers are read as UTF-8 text, CR LF and Ctrl-Z, on Windows only")
class PipedStreams(ScratchCase):
    def test_streams(self):
        write_set(self.dir, "A.STV", volumes([b"a", b"A"]))
        write_set(self.dir, "B.STV", volumes([b"b"]))
        write_set(self.dir, "AB.STV", volumes([b"ab"]))
        write_set(self.dir, "Д" * 39, volumes([b"cut"]))
        for c in ("Д", "£", "\u07ff"):
            (self.dir / (c + ".STV")).mkdir()
        (self.dir / "out").mkdir()
        before = files(self.dir)
        for what, pieces, output, status, made in STREAMS:
            with self.subTest(what):
                prog = Background(self, [])
                # Each run asks for a source first. Once that prompt shows,
                # the program is up and reading: a pause then puts the next
                # piece in a read of its own.
                prog.expect(screen(BANNER + SRC))
                for piece in pieces:
                    prog.send(piece)
                    time.sleep(0.3 if len(pieces) > 1 else 0)
                self.assertEqual(prog.wait(), (status, screen(BANNER + output)))
                left = files(self.dir)
                for name, data in made.items():
                    self.assertEqual(left.pop(utf8(name)), data)
                    os.unlink(self.path(name))
                self.assertEqual(left, before)


WINE = WINDOWS and bool(RUNNER) and "wine" in os.path.basename(RUNNER[0])


SPAWNW = os.environ.get("KOLDERN_SPAWNW")


@unittest.skipUnless(WINDOWS and SPAWNW, "needs spawnw.exe, which passes on any UTF-16 command line")
class LoneSurrogates(ScratchCase):
    def test_a_name_with_a_lone_surrogate_opens_nothing(self):
        # A Windows name may hold half of a pair. The program holds such a
        # unit as the 3-byte form of its value, which is not UTF-8, so it
        # names no file, not even the look-alikes a lenient conversion
        # would make of it.
        for name in set(LOOK_ALIKES + ["😀", "😀\ufffd"]):
            write_set(self.dir, "N" + name + ".STV", volumes([b"look-alike"]))
            (self.dir / ("out-" + name)).mkdir()
        before = files(self.dir)
        program = "Z:" + PROGRAM.replace("/", "\\")
        for unit, held in [("\\ud800", b"\xed\xa0\x80"), ("\\udbff", b"\xed\xaf\xbf"), ("\\udc00", b"\xed\xb0\x80"),
                           ("\\udfff", b"\xed\xbf\xbf"), ("\\ud83d\\ude00\\ude00", utf8("😀") + b"\xed\xb8\x80"),
                           ("A\\ud83d", b"A\xed\xa0\xbd")]:
            with self.subTest(unit=unit):
                rc, out, err = run(RUNNER + [SPAWNW, program, "N" + unit + ".STV", ""], cwd=self.dir)
                self.assertEqual((rc, out, err), (1, screen(BANNER + b"Error: cannot open N" + held + b".STV\n"), b""))
                dest = b"out-" + held + SEP + b"NA.ST"
                rc, out, err = run(RUNNER + [SPAWNW, program, "NA.STV", "out-" + unit], cwd=self.dir)
                self.assertEqual((rc, out, err), (1, screen(BANNER + dialogue(dest) + b"Error: cannot create " + dest
                                                            + b"\n"), b""))
                self.assertEqual(files(self.dir), before)


@unittest.skipUnless(WINE and os.environ.get("WINEPREFIX"), "needs Wine's drive Z: and its shares in dosdevices/unc")
class LongNamesOfOtherForms(ScratchCase):
    def test_share_and_device_forms(self):
        # Past 260 characters each form must reach the system as a name of
        # its own kind: a share as \\?\UNC\..., the \\?\ and \\.\ forms as given.
        server = "koldern-" + self.dir.name
        unc = Path(os.environ["WINEPREFIX"]) / "dosdevices" / "unc" / server
        unc.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, unc)  # the link only, not what it leads to
        (unc / "shr").symlink_to(self.dir)
        (self.dir / LONG).mkdir(parents=True)
        write_set(self.dir / LONG, "Том.STV", volumes([b"long-1|", b"long-2"]))
        before = files(self.dir)
        z = "Z:" + str(self.dir).replace("/", "\\")
        long = LONG.replace("/", "\\")
        for top in ["\\\\" + server + "\\shr", "\\\\?\\" + z, "\\\\.\\" + z]:
            with self.subTest(top=top):
                directory = utf8(top + "\\" + long)
                self.assertRun([directory + utf8("\\Том.STV"), directory],
                               BANNER + dialogue(directory + utf8("\\Том.ST"), [directory + utf8("\\Том.ST0")], 13),
                               0, stdin=b"\n")
                made = files(self.dir)
                self.assertEqual(made.pop(utf8(LONG + "/Том.ST")), b"long-1|long-2")
                self.assertEqual(made, before)
                os.unlink(self.dir / LONG / "Том.ST")


@unittest.skipUnless(WINE and termios, "needs Wine, whose console runs on a terminal")
class ConsoleCase(ScratchCase):
    """A test at a console: on a terminal, Wine gives the program a console,
    which it reads and writes as UTF-16."""

    def setUp(self):
        super().setUp()
        self.terminal()

    def terminal(self):
        """A new terminal for the next run of the program."""
        self.master, self.slave = os.openpty()
        self.addCleanup(os.close, self.master)
        # Wide enough that no line of the dialogue wraps.
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.seen = b""

    def screen(self):
        """What the terminal shows, its control sequences taken out (a
        cursor step forward is a space)."""
        text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), self.seen)
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")

    def read_until(self, test, deadline):
        while not test(self.screen()):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                return False
            try:
                self.seen += os.read(self.master, 4096)
            except OSError:  # the program has ended and the terminal with it
                return test(self.screen())
        return True

    def reading(self, deadline):
        """Waits until the console reads the terminal in raw mode."""
        while termios.tcgetattr(self.master)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True


class WineConsole(ConsoleCase):
    """Names typed at the console and shown there."""

    def test_typed_names(self):
        for directory in ("Документы", "nuty-𝄞", "Результат"):
            (self.dir / directory).mkdir()
        write_set(self.dir / "Документы", "Диск.STV", volumes([b"ru-1|", b"ru-2"]))
        write_set(self.dir / "nuty-𝄞", "𝄞.STV", volumes([b"clef"]))
        try:
            p = start(command([]), cwd=self.dir, stdin=self.slave, stdout=self.slave, stderr=subprocess.DEVNULL)
        finally:
            os.close(self.slave)  # the program's end then ends the terminal
        self.addCleanup(p.wait, TIMEOUT)
        self.addCleanup(lambda: p.poll() is None and kill(p))
        steps = [(SRC, "Документы/Диск.STV"), (DST, "Результат"), (b"Press ENTER when ready...", ""),
                 (SRC, "nuty-𝄞/𝄞.STV"), (DST, ""), (SRC, "")]
        end = time.monotonic() + TIMEOUT
        for prompt, answer in steps:
            at = len(self.screen())
            self.assertTrue(self.read_until(lambda t: t.find(prompt, at) >= 0, end),
                            "no %r: %r" % (prompt, self.screen()))
            at = self.screen().find(prompt, at) + len(prompt)
            # Wine's console takes the terminal out of line mode while the
            # program reads; typed earlier, the answer would be taken in
            # line mode by the terminal itself, and never reach the program.
            # Typed just as the read begins, Wine holds it for some seconds:
            # slower, still right; a moment's pause mostly spares that.
            self.assertTrue(self.reading(end), "the program never read")
            time.sleep(0.2)
            os.write(self.master, utf8(answer) + b"\r")
        self.assertEqual(p.wait(TIMEOUT), 0)
        last = b"\nTotal bytes = 4\n\n" + SRC + b"\n"
        self.read_until(lambda t: t.endswith(last), time.monotonic() + 5)  # what is still on its way
        first = (BANNER + SRC + utf8("Документы/Диск.STV\n") + DST + utf8("Результат\n")
                 + dialogue(utf8("Результат\\Диск.ST"), [utf8("Документы/Диск.ST0")])
                 + b"\n" + b"\nTotal bytes = 9\n\n" + SRC)
        shown = self.screen()
        self.assertEqual(shown[:len(first)], first)
        # Wine's terminal shows a character past U+FFFF as two U+FFFD (its
        # own echo too), so for the second image the files tell.
        self.assertTrue(shown.endswith(last), shown)
        self.assertEqual((self.dir / "Результат" / "Диск.ST").read_bytes(), b"ru-1|ru-2")
        self.assertEqual((self.dir / "𝄞.ST").read_bytes(), b"clef")


if __name__ == "__main__":
    unittest.main()
