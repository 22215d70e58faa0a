"""kolsplit: an image into a volume set that koldern merges back.

Every set a test makes is read with the test's own header reader, never the
program's, and merged back with koldern.
"""

import os
import shutil
import struct
import subprocess
import threading
import time
import unittest

from harness import (BANNER, DOS, RUNNER, SEP, SPLITTER, TOS, WINDOWS, Background, FifoPeer, ScratchCase, out_name, run,
                     screen)
from stvset import LAST, names

SPLIT_BANNER = b"KOLSPLIT - Split .ST file into .STV volumes\nVersion 1.00\n\n"
HEAD = struct.Struct("<4sHII")  # identifier, index and flag, continuation point, payload length
NO_DISK_CHANGE = "DOSBox and Hatari (tosrun.py) give no way to change a file while the program waits at a prompt"
PROMPT = b"\nPress ENTER when ready..."
# The largest volume file this host can hold: a DOS file's size has 32 bits,
# a GEMDOS file's offsets are signed longs.
FILE_LIMIT = 0xFFFFFFFF if DOS else 0x7FFFFFFF if TOS else (0xFFFFFFFF + 14)


def no_disk(name):
    """The last line of a run whose input ended where a disk was asked for
    the same volume again."""
    return b"\nError: no disk for " + name + b"\n"


def image(n, seed=3):
    return bytes((i * 29 + seed + (i >> 11)) & 0xFF for i in range(n))


def split_dialogue(vols, total=None, error=b""):
    """kolsplit's output for one set: the names of the volumes written, the
    prompt before each but the first, then the count and total or an error."""
    out = b""
    for k, name in enumerate(vols):
        if k:
            out += b"\nInsert a disk for " + name + PROMPT
        out += b"Volume file name: " + name + b"\n"
    if total is not None:
        out += b"\nVolumes = %d\nTotal bytes = %d\n\n" % (len(vols), total)
    return out + error


def expected_lengths(size, volsize):
    """The payload length of each volume of an image of size bytes cut into
    volume files of at most volsize bytes."""
    per = volsize - HEAD.size
    lengths = [per] * (size // per)
    if size % per or not lengths:
        lengths.append(size % per)
    return lengths


def parse_size(text):
    mult = {"K": 1024, "M": 1 << 20}.get(text[-1:].upper(), 1)
    return int(text[:-1] if mult > 1 else text) * mult


class SplitCase(ScratchCase):
    def setUp(self):
        if not SPLITTER:
            self.skipTest("no splitter given (KOLSPLIT)")
        super().setUp()

    def split(self, args, stdout, status, stdin=b"", **kw):
        return self.assertRun(args, SPLIT_BANNER + stdout, status, stdin=stdin, program=SPLITTER, **kw)

    def check_volumes(self, paths, img, lengths, complete=True):
        """Each volume file holds its header (the index, the flag on the last
        one only, the offset and the length) and then its piece of img, and
        nothing after it."""
        cont = 0
        for k, (path, length) in enumerate(zip(paths, lengths)):
            data = path.read_bytes()
            last = complete and k == len(lengths) - 1
            self.assertEqual(HEAD.unpack(data[:HEAD.size]), (b".STV", k | (LAST if last else 0), cont & 0xFFFFFFFF,
                                                             length), path)
            self.assertEqual(data[HEAD.size:], img[cont:cont + length], path)
            cont += length
        return cont

    def merge(self, first, directory, nvols):
        """koldern's merge of the set, ENTER at each of its prompts; returns
        the image it made."""
        rc, out = self.run_prog([first, directory], stdin=b"\n" * nvols)
        self.assertEqual(rc, 0, out)
        # The base name after the last separator ('/' too on DOS and Windows),
        # the output found here by '/'.
        base = first.replace(SEP, b"/").split(b"/")[-1]
        return self.path(out_name(directory, base.split(b".")[0]).replace(SEP, b"/")).read_bytes()


class RoundTrips(SplitCase):
    # Image sizes around the edges against volume sizes: the smallest that
    # holds a byte, around a chunk of 32000, a 720K and a 1.44M PC floppy, the
    # K and M forms. Each set has at most eleven volumes, so that no disk has
    # to be changed: the script goes on at each prompt at the end of its input.
    CASES = [
        (0, "15"), (1, "15"), (5, "15"), (11 * 1, "15"),
        (32000, "32014"), (32001, "32014"), (64000, "32014"), (64001, "32015"), (31999, "32013"),
        (737280, "730112"), (737280, "1457664"), (737280, "720K"), (737280, "1M"), (737280, "737294"),
        (737281, "368647"), (1474560, "737294"), (3000, "2k"), (737280, "1m"),
    ]

    def test_sets_merge_back(self):
        for size, volsize in self.CASES:
            with self.subTest(size=size, volsize=volsize):
                img = image(size, seed=size % 251)
                self.path("DISK.ST").write_bytes(img)
                out = self.path("out")
                out.mkdir()
                lengths = expected_lengths(size, parse_size(volsize))
                vols = names(b"out" + SEP + b"DISK.STV", len(lengths))
                self.split(["DISK.ST", "out", volsize], split_dialogue(vols, size), 0)
                files = [out / os.fsdecode(n.split(SEP)[-1]) for n in vols]
                self.assertEqual(sorted(os.listdir(out)), sorted({f.name for f in files}))
                self.assertEqual(self.check_volumes(files, img, lengths), size)
                self.assertEqual(self.merge(b"out" + SEP + b"DISK.STV", b"", len(lengths)), img)
                self.assertEqual(self.path("DISK.ST").read_bytes(), img)
                shutil.rmtree(out)

    def test_names_from_the_image(self):
        # The base name up to its first '.', in the destination as given. (A
        # DOS or TOS name has one '.' at most, and each makes every letter a capital.)
        img = image(100)
        cases = [("MY.DISK.ST", "", b"MY.STV"), ("plain", "d/", b"d/plain.STV"), ("x.st", "d", b"d" + SEP + b"x.STV")]
        if DOS or TOS:
            cases = [("MY.ST", "", b"MY.STV"), ("PLAIN", "d/", b"d/PLAIN.STV"), ("X.ST", "d", b"d" + SEP + b"X.STV")]
        for name, directory, first in cases:
            with self.subTest(name=name, directory=directory):
                self.path(name).write_bytes(img)
                self.path("d").mkdir(exist_ok=True)
                self.path("m").mkdir(exist_ok=True)
                self.split([name, directory, "64"], split_dialogue(names(first, 2), 100), 0)
                # Merged elsewhere: where names are told apart by their case
                # only, x.ST beside the image would be the image x.st.
                self.assertEqual(self.merge(first, b"m", 2), img)

    def test_existing_volumes_are_replaced(self):
        img = image(40)
        self.path("R.ST").write_bytes(img)
        self.path("R.STV").write_bytes(b"an older, longer volume of this name" * 50)
        self.path("R.ST0").write_bytes(b"old")
        self.path("KEEP.ST1").write_bytes(b"left alone")
        self.split(["R.ST", "", "34"], split_dialogue([b"R.STV", b"R.ST0"], 40), 0)
        self.assertEqual(self.check_volumes([self.path("R.STV"), self.path("R.ST0")], img, [20, 20]), 40)
        self.assertEqual(sorted(os.listdir(self.dir)), ["KEEP.ST1", "R.ST", "R.ST0", "R.STV"])
        self.assertEqual(self.path("KEEP.ST1").read_bytes(), b"left alone")

    def test_prompted_sets_one_after_another(self):
        # Without arguments it asks for the image, the directory and the
        # size, set after set, until the image is not named.
        a, b = image(30, 1), image(50, 2)
        self.path("A.ST").write_bytes(a)
        self.path("B.ST").write_bytes(b)
        self.path("d").mkdir()
        ask = b"Image file: Destination directory: Volume size: "
        d = b"d" + SEP
        out = (ask + split_dialogue(names(d + b"A.STV", 2), 30) + ask + split_dialogue(names(d + b"B.STV", 3), 50)
               + b"Image file: ")
        self.split([], out, 0, stdin=b"A.ST\nd\n29\n\nB.ST\nd\n34\n\n\n")
        self.assertEqual(self.merge(d + b"A.STV", b"", 2), a)
        self.assertEqual(self.merge(d + b"B.STV", b"", 3), b)
        # With the image on the command line it asks for the other two once.
        self.split(["A.ST"], b"Destination directory: Volume size: " + split_dialogue([b"A.STV"], 30), 0,
                   stdin=b"\n100\n")
        self.assertEqual(self.merge(b"A.STV", b"d", 1), a)

    @unittest.skipIf(DOS or TOS, NO_DISK_CHANGE)
    def test_many_volumes_with_disks_changed_at_each_prompt(self):
        # A 737,280-byte image on 32014-byte volumes: 24 of them, whose names
        # go round twice. At each prompt the test takes the disk out (the
        # volume moves to a shelf) and the next one is empty.
        img = image(737280)
        self.path("BIG.ST").write_bytes(img)
        lengths = expected_lengths(len(img), 32014)
        order = names(b"BIG.STV", len(lengths))
        shelf = self.path("shelf")
        shelf.mkdir()
        prog = Background(self, ["BIG.ST", "", "32014"], program=SPLITTER)
        for k in range(1, len(order)):
            prog.expect(screen(b"\nInsert a disk for " + order[k] + PROMPT))
            os.rename(self.path(order[k - 1]), shelf / str(k - 1))
            prog.send(b"\n")
        self.assertEqual(prog.wait(), (0, screen(SPLIT_BANNER + split_dialogue(order, len(img)))))
        os.rename(self.path(order[-1]), shelf / str(len(order) - 1))
        self.assertEqual(self.check_volumes([shelf / str(k) for k in range(len(order))], img, lengths), len(img))


class NameCycle(SplitCase):
    # Twelve volumes: the twelfth takes the name of the second (.ST0). On an
    # unchanged disk that is the second volume itself, which must be kept.
    IMG = image(12 * 10)

    def setUp(self):
        super().setUp()
        self.path("C.ST").write_bytes(self.IMG)
        self.order = names(b"C.STV", 12)

    def check_first_eleven(self):
        paths = [self.path(n) for n in self.order[:11]]
        self.assertEqual(self.check_volumes(paths, self.IMG, [10] * 11, complete=False), 110)

    def test_unchanged_disk_is_refused_at_the_end_of_input(self):
        refusal = b"C.ST0 on this disk is volume 1 of this set\n\nInsert a disk for C.ST0" + PROMPT
        self.split(["C.ST", "", "24"], split_dialogue(self.order[:11]) + b"\nInsert a disk for C.ST0" + PROMPT
                   + refusal + no_disk(b"C.ST0"), 1)
        self.check_first_eleven()

    @unittest.skipIf(WINDOWS or DOS or TOS or not os.environ.get("KOLDERN_FAULTSHIM"), "needs the POSIX fault library"
                     " (KOLDERN_FAULTSHIM)")
    def test_disk_that_cannot_be_read_is_kept(self):
        # Each volume reads the image once and its read-back four times: the
        # 56th read is of the header in place before the twelfth volume. A
        # file there that cannot be read may be the second volume: it is kept.
        env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_FAULT="read:56:EIO")
        self.split(["C.ST", "", "24"], split_dialogue(self.order[:11]) + b"\nInsert a disk for C.ST0" + PROMPT
                   + b"C.ST0 on this disk cannot be read\n\nInsert a disk for C.ST0" + PROMPT + no_disk(b"C.ST0"), 1, env=env,
                   stderr=b"faultshim: read 56 EIO\n")
        self.check_first_eleven()

    @unittest.skipIf(DOS or TOS, NO_DISK_CHANGE)
    def test_refused_then_changed(self):
        prog = Background(self, ["C.ST", "", "24"], program=SPLITTER)
        for k in range(1, 12):
            prog.expect(screen(b"\nInsert a disk for " + self.order[k] + PROMPT))
            prog.send(b"\n")
        prog.expect(screen(b"C.ST0 on this disk is volume 1 of this set\n\nInsert a disk for C.ST0" + PROMPT))
        self.check_first_eleven()
        shelf = self.path("shelf")
        shelf.mkdir()
        for k in range(11):
            os.rename(self.path(self.order[k]), shelf / str(k))
        prog.send(b"\n")
        status, out = prog.wait()
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(screen(b"Volume file name: C.ST0\n\nVolumes = 12\nTotal bytes = 120\n\n")), out)
        os.rename(self.path("C.ST0"), shelf / "11")
        self.assertEqual(self.check_volumes([shelf / str(k) for k in range(12)], self.IMG, [10] * 12), 120)


class DiskBox:
    """The directory a/ as a floppy drive, and a shelf of disks: ejecting
    moves the files of the disk in the drive to the shelf, inserting puts a
    new empty disk in, or one from the shelf back."""

    def __init__(self, case):
        self.drive, self.shelf = case.path("a"), case.path("shelf")
        for d in (self.drive, self.shelf):
            shutil.rmtree(d, ignore_errors=True)
        self.drive.mkdir()
        self.shelf.mkdir()
        self.current, self.made = 0, 0

    def disk(self, label):
        d = self.shelf / str(label)
        d.mkdir(exist_ok=True)
        return d

    def eject(self):
        for f in list(self.drive.iterdir()):
            os.rename(f, self.disk(self.current) / f.name)

    def insert(self, label=None):
        if label is None:
            self.made += 1
            label = self.made
        for f in list(self.disk(label).iterdir()):
            os.rename(f, self.drive / f.name)
        self.current = label

    def volume(self, label, name):
        """The file name (as the program prints it, a/...) on disk label."""
        return self.disk(label) / os.fsdecode(name.split(SEP)[-1])


@unittest.skipIf(DOS or TOS, NO_DISK_CHANGE)
class Slips(SplitCase):
    """What a user with a box of floppies gets wrong, at the disk prompts."""

    def changing(self, args, at_prompt, stdin_end=None):
        """Runs the splitter, calling at_prompt(n, asked) at its n-th disk
        prompt for the name asked; it returns what to type, or None to end
        the input. Returns the status and output."""
        prog = Background(self, args, program=SPLITTER)
        n = 0
        while prog.expect_more(screen(PROMPT), n + 1):
            n += 1
            seen = prog.seen.replace(b"\r\n", b"\n")
            asked = seen[seen.rindex(b"Insert a disk for ") + 18:-len(PROMPT)]
            typed = at_prompt(n, asked)
            if typed is None:
                break
            prog.send(typed)
        return prog.wait()

    def test_earlier_disk_put_back(self):
        # 35 volumes of 10 bytes, each on a disk of its own; the names come
        # round every ten. At the prompt for volume 22 or 32 the disk of a
        # volume 10, 20 or 30 back goes in: it is named and kept, the next
        # disk takes the volume, and the set merges.
        img = image(350)
        self.path("C.ST").write_bytes(img)
        vols = names(b"a" + SEP + b"C.STV", 35)
        for k, back in [(22, 10), (22, 20), (32, 30)]:
            with self.subTest(back=back):
                box = DiskBox(self)
                put_back = []

                def at_prompt(n, asked):
                    box.eject()
                    if n == k and not put_back:
                        put_back.append(box.volume(k - back, asked).read_bytes())
                        box.insert(k - back)
                    else:
                        box.insert()
                    return b"\n"

                status, out = self.changing(["C.ST", "a", "24"], at_prompt)
                refusal = (vols[k] + b" on this disk is volume %d of this set\n" % (k - back)
                           + b"\nInsert a disk for " + vols[k] + PROMPT)
                full = split_dialogue(vols, 350)
                cut = len(split_dialogue(vols[:k + 1])) - len(b"Volume file name: " + vols[k] + b"\n")
                self.assertEqual((status, out), (0, screen(SPLIT_BANNER + full[:cut] + refusal + full[cut:])))
                box.eject()
                self.assertEqual(box.volume(k - back, vols[k]).read_bytes(), put_back[0])
                self.assertEqual(self.check_volumes([box.volume(i, vols[i]) for i in range(35)], img, [10] * 35), 350)

    def test_disk_that_holds_the_image_under_the_next_name(self):
        # The image under the name of volume 1, on the disk given for it: a
        # copy of its bytes (another spelling of it on some file systems),
        # or a link to it. Refused, nothing written to it.
        img = image(30)
        self.path("I.ST").write_bytes(img)
        makers = [lambda at: at.write_bytes(img)]
        if not WINDOWS and os.name == "posix":
            makers.append(lambda at: os.link(self.path("I.ST"), at))
        for make in makers:
            with self.subTest(make=make):
                box = DiskBox(self)

                def at_prompt(n, asked):
                    box.eject()
                    box.insert()
                    make(box.drive / "I.ST0")
                    return b"\n"

                status, out = self.changing(["I.ST", "a", "24"], at_prompt)
                self.assertEqual((status, out), (1, screen(SPLIT_BANNER + split_dialogue(names(b"a" + SEP + b"I.STV", 1))
                                                           + b"\nInsert a disk for a" + SEP + b"I.ST0" + PROMPT
                                                           + b"Error: volume is the image file: a" + SEP
                                                           + b"I.ST0\n")))
                self.assertEqual(self.path("I.ST").read_bytes(), img)
                self.assertEqual((box.drive / "I.ST0").read_bytes(), img)

    @unittest.skipIf(WINDOWS, "links made on the POSIX side, which Wine follows")
    def test_later_name_linked_to_an_earlier_volume(self):
        # On the disk for the third volume, its name is a link to the
        # second, on the shelf: the second is named and kept, never written.
        img = image(30)
        self.path("L.ST").write_bytes(img)
        vols = names(b"a/L.STV", 3)
        for how in [os.link, lambda to, at: os.symlink(os.path.abspath(to), at)]:
            with self.subTest(how=how):
                box = DiskBox(self)

                def at_prompt(n, asked):
                    box.eject()
                    box.insert()
                    if n == 2:
                        how(box.volume(1, vols[1]), box.drive / "L.ST1")
                    return b"\n"

                status, out = self.changing(["L.ST", "a", "24"], at_prompt)
                refusal = b"a/L.ST1 on this disk is volume 1 of this set\n\nInsert a disk for a/L.ST1" + PROMPT
                full = split_dialogue(vols, 30)
                cut = full.index(b"Volume file name: a/L.ST1")
                self.assertEqual((status, out), (0, SPLIT_BANNER + full[:cut] + refusal + full[cut:]))
                box.eject()
                self.assertEqual(self.check_volumes([box.volume(0, vols[0]), box.volume(1, vols[1]),
                                                     box.volume(3, vols[2])], img, [10] * 3), 30)

    def test_other_files_of_a_volumes_name_are_replaced(self):
        # Only this run's volumes are kept: a file whose header names an
        # earlier volume of another image, of another place, or the last,
        # and a stale volume of this image under its own index, are not.
        img = image(30)
        self.path("R.ST").write_bytes(img)
        other = image(30, seed=9)
        for name, data in [
            ("other image", HEAD.pack(b".STV", 0, 0, 10) + other[:10]),
            ("another place", HEAD.pack(b".STV", 0, 5, 10) + img[5:15]),
            ("the last", HEAD.pack(b".STV", 0 | LAST, 0, 10) + img[:10]),
            ("its own index", HEAD.pack(b".STV", 1, 10, 10) + img[10:20]),
            ("a short header", b".STV\0"),
            ("an empty file", b""),
        ]:
            with self.subTest(name):
                self.path("R.ST0").write_bytes(data)
                self.split(["R.ST", "", "24"], split_dialogue(names(b"R.STV", 3), 30), 0)
                self.assertEqual(self.check_volumes([self.path(n) for n in names(b"R.STV", 3)], img, [10] * 3), 30)
        # Its first volume's place and bytes: the disk still holds it.
        self.path("R.ST0").write_bytes(HEAD.pack(b".STV", 0, 0, 10) + img[:10])
        self.split(["R.ST", "", "24"], split_dialogue([b"R.STV"]) + b"\nInsert a disk for R.ST0" + PROMPT
                   + b"R.ST0 on this disk is volume 0 of this set\n\nInsert a disk for R.ST0" + PROMPT
                   + no_disk(b"R.ST0"), 1)

    @unittest.skipIf(WINDOWS or os.name != "posix", "POSIX permissions")
    def test_write_protected_disk_is_asked_for_again(self):
        # The second disk takes no file; the third takes the volume.
        prefix = self.unprivileged()
        img = image(30)
        self.path("W.ST").write_bytes(img)
        box = DiskBox(self)
        os.chmod(box.drive, 0o777)

        def at_prompt(n, asked):
            box.eject()
            box.insert()
            os.chmod(box.drive, 0o555 if n == 1 else 0o777)
            return b"\n"

        prog = Background(self, ["W.ST", "a", "24"], prefix=prefix, program=SPLITTER)
        n = 0
        while prog.expect_more(PROMPT, n + 1):
            n += 1
            prog.send(at_prompt(n, None))
        vols = names(b"a/W.STV", 3)
        full = split_dialogue(vols, 30)
        cut = full.index(b"Volume file name: a/W.ST0")
        again = b"a/W.ST0 cannot be created on this disk\n\nInsert a disk for a/W.ST0" + PROMPT
        self.assertEqual(prog.wait(), (0, SPLIT_BANNER + full[:cut] + again + full[cut:]))
        box.eject()
        self.assertEqual(os.listdir(box.disk(1)), [])
        self.assertEqual(self.check_volumes([box.volume(0, vols[0]), box.volume(2, vols[1]), box.volume(3, vols[2])],
                                            img, [10] * 3), 30)

    def test_text_before_enter_answers_one_prompt(self):
        # Twelve volumes on one disk: the twelfth's name is the second's, so
        # the disk is refused and asked for again. "y" then ENTER at the
        # prompt before must not answer that one too.
        img = image(120)
        self.path("C.ST").write_bytes(img)
        order = names(b"C.STV", 12)
        refused = b"C.ST0 on this disk is volume 1 of this set\n\nInsert a disk for C.ST0" + PROMPT
        want = split_dialogue(order[:11]) + b"\nInsert a disk for C.ST0" + PROMPT + refused + no_disk(b"C.ST0")
        self.split(["C.ST", "", "24"], want, 1, stdin=b"\n" * 10 + b"yes\n")
        if WINDOWS or os.name != "posix":
            return
        # At a terminal the line comes whole too; Ctrl-D then ends the input.
        prog = Background(self, ["C.ST", "", "24"], program=SPLITTER, terminal=True)
        for n in range(1, 13):
            prog.expect_more(PROMPT, n)
            prog.send(b"y\n" if n == 11 else b"\x04" if n == 12 else b"\n")
        self.assertEqual(prog.wait(), (1, SPLIT_BANNER + want))

    def test_image_changed_during_the_split(self):
        # Grown, cut short or rewritten at the first prompt: the set would
        # hold pieces of another image.
        img = image(30)
        for how in ["grown", "shrunk", "rewritten"]:
            with self.subTest(how):
                self.path("I.ST").write_bytes(img)
                st = os.stat(self.path("I.ST"))

                def at_prompt(n, asked):
                    if how == "grown":
                        with open(self.path("I.ST"), "ab") as f:
                            f.write(b"more")
                    elif how == "shrunk":
                        os.truncate(self.path("I.ST"), 15)
                    else:
                        self.path("I.ST").write_bytes(image(30, seed=8))
                        os.utime(self.path("I.ST"), ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10**9))
                    return b"\n"

                status, out = self.changing(["I.ST", "", "24"], at_prompt)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(screen(b"Error: I.ST changed while it was split\n")), out)
                self.assertNotIn(b"Total bytes", out)
                for f in self.dir.glob("I.ST?"):
                    f.unlink()
                self.path("I.STV").unlink(missing_ok=True)


class Refusals(SplitCase):
    def setUp(self):
        super().setUp()
        self.img = image(100)
        self.path("I.ST").write_bytes(self.img)
        self.path("d").mkdir()
        self.path("afile").write_bytes(b"x")

    def refused(self, args, error, **kw):
        """The run ends with error, status 1, and nothing is written."""
        before = self.snapshot()
        self.split(args, error, 1, **kw)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(sorted(os.listdir(self.path("d"))), [])

    def test_refused_before_anything_is_written(self):
        directory_image = b"Error: cannot open d\n" if WINDOWS or DOS or TOS else b"Error: not a file: d\n"
        cases = [
            (["NONE.ST", "d", "100"], b"Error: cannot open NONE.ST\n"),
            (["d", "d", "100"], directory_image),
            (["I.ST", "nodir", "100"], b"Error: no such directory: nodir\n"),
            (["I.ST", "afile", "100"], b"Error: no such directory: afile\n"),
            (["I.ST", "x", "100"], b"Error: no such directory: x\n"),
        ]
        for size in ["0", "14", "-5", "1.5M", "12Q", "0x100", " 100", "100 ", "5000M", "4294967310",
                     "%d" % (FILE_LIMIT + 1), "99999999999999999999999", "K", "1KK", "1/", "1:", "1" * 80]:
            cases.append((["I.ST", "d", size], b"Error: invalid volume size: " + size.encode() + b"\n"))
        for args, error in cases:
            with self.subTest(args=args):
                self.refused(args, error)

    def test_too_many_volumes(self):
        # 32768 one-byte volumes are the most a set can have: one more is
        # refused before anything is written; that many are begun (on one
        # disk the names come round at the twelfth, which holds the second).
        self.path("M.ST").write_bytes(b"m" * 32769)
        self.refused(["M.ST", "d", "15"], b"Error: too many volumes\n")
        self.path("M.ST").write_bytes(b"m" * 32768)
        vols = names(b"d" + SEP + b"M.STV", 12)
        self.split(["M.ST", "d", "15"], split_dialogue(vols[:11]) + b"\nInsert a disk for " + vols[11] + PROMPT
                   + vols[11] + b" on this disk is volume 1 of this set\n\nInsert a disk for " + vols[11] + PROMPT
                   + no_disk(vols[11]), 1)

    @unittest.skipUnless(WINDOWS, "a file's size in two halves, as the Windows file information gives it")
    def test_image_past_4_gib(self):
        # An image of 4 GiB and 5 bytes, a hole but for its first bytes, in
        # memory, where the hole reads at no cost. Its size taken without
        # the high half would be 5 bytes, one volume of either size: with
        # it, 32769 volumes of 131072 bytes of payload are too many, refused
        # before anything is written, and 32768 of 131073 are begun (on one
        # disk the names come round at the twelfth, which holds the second).
        self.dir = self.memory_dir(12 << 20)
        self.path("d").mkdir()
        n, head = (1 << 32) + 5, b"past 4 GiB"
        with open(self.path("B.ST"), "wb") as f:
            f.write(head)
            f.truncate(n)
        if os.stat(self.path("B.ST")).st_blocks * 512 > 1 << 20:
            self.skipTest("this file system does not make sparse files")
        # (Its bytes are not read here: a snapshot would read 4 GiB.)
        self.split(["B.ST", "d", "131086"], b"Error: too many volumes\n", 1)
        self.assertEqual((sorted(os.listdir(self.dir)), os.listdir(self.path("d"))), (["B.ST", "d"], []))
        vols = names(b"d" + SEP + b"B.STV", 12)
        self.split(["B.ST", "d", "131087"], split_dialogue(vols[:11]) + b"\nInsert a disk for " + vols[11] + PROMPT
                   + vols[11] + b" on this disk is volume 1 of this set\n\nInsert a disk for " + vols[11] + PROMPT
                   + no_disk(vols[11]), 1)
        per = 131073
        self.check_volumes([self.path(v.replace(SEP, b"/")) for v in vols[:11]], head + bytes(11 * per - len(head)),
                           [per] * 11, complete=False)

    def test_only_the_sets_names_are_checked(self):
        # An image named as a second volume, of a set that has one volume
        # only, is split: no volume of the set takes that name.
        for name, data in [("S.ST0", self.img), ("E.ST0", b"")]:
            with self.subTest(name=name):
                self.path(name).write_bytes(data)
                self.split([name, "", "200"], split_dialogue([name[0].encode() + b".STV"], len(data)), 0)
                self.assertEqual(self.path(name).read_bytes(), data)
                self.assertEqual(self.merge(name[0].encode() + b".STV", b"d", 1), data)

    def test_largest_size(self):
        # The largest volume a header can describe (or a DOS file hold).
        self.split(["I.ST", "d", "%d" % FILE_LIMIT], split_dialogue([b"d" + SEP + b"I.STV"], 100), 0)
        self.assertEqual(self.merge(b"d" + SEP + b"I.STV", b"", 1), self.img)

    def test_volume_is_the_image(self):
        # The first name and each stepped one are checked against the image
        # before anything is written: by its own name, another spelling of
        # it, and a name that the stepping reaches.
        self.path("V.STV").write_bytes(self.img)
        self.path("S.ST0").write_bytes(self.img)
        self.path("T.ST9").write_bytes(self.img)
        for args, name in [(["V.STV", "", "100"], b"V.STV"), (["V.STV", ".", "100"], b"." + SEP + b"V.STV"),
                           (["V.STV", "d" + os.fsdecode(SEP) + "..", "100"], b"d" + SEP + b".." + SEP + b"V.STV"),
                           (["S.ST0", "", "64"], b"S.ST0"), (["T.ST9", "", "23"], b"T.ST9"),
                           (["T.ST9", "", ""], b"T.ST9")]:
            with self.subTest(args=args):
                before = self.snapshot()
                self.split(args, b"Error: volume is the image file: " + name + b"\n", 1)
                self.assertEqual(self.snapshot(), before)
        # Stepping that does not reach the image's name lets the set be made.
        self.split(["T.ST9", "", "64"], split_dialogue([b"T.STV", b"T.ST0"], 100), 0)

    @unittest.skipUnless(WINDOWS, "Windows devices and names")
    def test_windows_files(self):
        # A device as the image is refused without waiting on it; a name
        # that differs from the image's by the case of its letters alone is
        # the image.
        self.path("V.STV").write_bytes(self.img)
        for args, error in [(["NUL", "d", "100"], b"Error: not a file: NUL\n"),
                            (["v.stv", "", "100"], b"Error: volume is the image file: v.STV\n"),
                            (["V.STV", "D\\..", "100"], b"Error: volume is the image file: D\\..\\V.STV\n")]:
            with self.subTest(args=args):
                self.refused(args, error)

    @unittest.skipIf(WINDOWS or DOS or TOS or os.name != "posix", "needs POSIX links and FIFOs")
    def test_posix_files(self):
        os.link(self.path("I.ST"), self.path("d/I.STV"))
        os.symlink(os.path.abspath(self.path("I.ST")), self.path("d/I.ST0"))
        os.mkfifo(self.path("F.ST"))
        for args, error in [(["I.ST", "d", "100"], b"Error: volume is the image file: d/I.STV\n"),
                            (["d/I.STV", "d/../d", "20"], b"Error: volume is the image file: d/../d/I.STV\n"),
                            # A FIFO as the image is refused without waiting on it.
                            (["F.ST", "", "100"], b"Error: not a file: F.ST\n")]:
            with self.subTest(args=args):
                before = {p: p.read_bytes() for p in self.path("d").iterdir() if p.is_file()}
                self.split(args, error, 1)
                self.assertEqual({p: p.read_bytes() for p in self.path("d").iterdir() if p.is_file()}, before)
        os.unlink(self.path("d/I.STV"))
        # A stepped name that links to the image.
        self.split(["I.ST", "d", "64"], b"Error: volume is the image file: d/I.ST0\n", 1)
        self.assertEqual(sorted(os.listdir(self.path("d"))), ["I.ST0"])
        self.assertEqual(self.path("I.ST").read_bytes(), self.img)

    @unittest.skipIf(WINDOWS or DOS or TOS or os.name != "posix", "needs POSIX FIFOs and links")
    def test_volume_that_is_not_a_file(self):
        # A FIFO in a volume's place is not waited on, a device there could
        # never be read back, and a link is not written through: each is a
        # disk that cannot take the volume, asked for again.
        self.path("P.ST").write_bytes(b"p")
        self.path("outside").write_bytes(b"kept")
        ask = b"\nInsert a disk for d/P.STV" + PROMPT
        for make, line in [(lambda p: os.mkfifo(p), b"d/P.STV cannot be created on this disk\n"),
                           (lambda p: os.symlink("/dev/null", p), b"d/P.STV cannot be created on this disk\n"),
                           (lambda p: os.symlink(os.path.abspath(self.path("outside")), p),
                            b"d/P.STV cannot be created on this disk\n"),
                           (lambda p: os.symlink("nowhere", p), b"d/P.STV cannot be created on this disk\n"),
                           (lambda p: os.mkdir(p), b"d/P.STV on this disk cannot be read\n")]:
            with self.subTest(line=line):
                vol = self.path("d/P.STV")
                make(vol)
                self.split(["P.ST", "d", "100"], line + ask + no_disk(b"d/P.STV"), 1)
                self.assertTrue(os.path.lexists(vol))
                self.assertEqual(self.path("outside").read_bytes(), b"kept")
                vol.rmdir() if vol.is_dir() and not vol.is_symlink() else vol.unlink()

    @unittest.skipUnless(WINDOWS, "Windows attributes")
    def test_windows_volume_that_cannot_be_created(self):
        # A directory does not open as a file, a read-only file is not
        # written, and a link (a reparse point) is not written through: each
        # is a disk that cannot take the volume, asked for again, and keeps
        # what it held.
        self.path("P.ST").write_bytes(b"p")
        outside = self.path("outside")
        outside.write_bytes(b"kept")
        vol = self.path("d/P.STV")

        def read_only(p):
            p.write_bytes(b"old")
            p.chmod(0o444)

        def link(p):
            os.symlink(os.path.abspath(outside), p)
            rc, out, _ = run(RUNNER + [os.environ["KOLDERN_WINATTRS"], "d\\P.STV"], cwd=self.dir)
            self.assertEqual(rc, 0, "the system sees no d\\P.STV")
            if not int(out, 16) & 0x400:  # FILE_ATTRIBUTE_REPARSE_POINT
                self.skipTest("this system shows a Unix symbolic link as the file it points to, not as a reparse"
                              " point (Wine 8 does, and opens through it whatever the flags)")
        for what, make, kept in [("directory", os.mkdir, os.path.isdir),
                                 ("read-only", read_only, lambda p: p.read_bytes() == b"old"),
                                 ("link", link, os.path.islink)]:
            with self.subTest(what):
                try:
                    make(vol)
                    self.split(["P.ST", "d", "100"], b"d\\P.STV cannot be created on this disk\n\nInsert a disk"
                               b" for d\\P.STV" + PROMPT + no_disk(b"d\\P.STV"), 1)
                    self.assertTrue(kept(vol))
                    self.assertEqual(outside.read_bytes(), b"kept")
                finally:
                    vol.rmdir() if what == "directory" else vol.unlink(missing_ok=True)

    @unittest.skipIf(WINDOWS or DOS or TOS or os.name != "posix", "POSIX paths of 4095 bytes")
    def test_names_at_the_length_limit(self):
        # The longest volume name a name buffer holds (4095 bytes), then one
        # byte more, which is named as the volume would be. The directories
        # are made relative to the scratch directory: their absolute names
        # are past what the system takes.
        top = os.open(self.dir, os.O_RDONLY)
        self.addCleanup(os.close, top)
        deep = ""
        while len(deep) < 3840:  # the last directory's name within 255 bytes
            deep += ("/" if deep else "") + "p" * 240
            os.mkdir(deep, dir_fd=top)
        for extra, fits in [(0, True), (1, False)]:
            with self.subTest(fits=fits):
                leaf = deep + "/" + "q" * (4095 - len(deep) - 1 - len("/I.STV") + extra)
                os.mkdir(leaf, dir_fd=top)
                first = (leaf + "/I.STV").encode()
                self.assertEqual(len(first), 4095 + extra)
                if fits:
                    self.split(["I.ST", leaf, "64"], split_dialogue(names(first, 2), 100), 0)
                    self.assertEqual(os.stat(leaf + "/I.ST0", dir_fd=top).st_size, 64)
                else:
                    self.split(["I.ST", leaf, "64"], b"Error: name too long: " + first + b"\n", 1)
                    fd = os.open(leaf, os.O_RDONLY, dir_fd=top)
                    self.addCleanup(os.close, fd)
                    self.assertEqual(os.listdir(fd), [])

    @unittest.skipIf(WINDOWS or DOS or TOS or os.name != "posix", "POSIX pipes, signals, limits and modes")
    def test_posix_process(self):
        # Output to a pipe nobody reads does not end the split (SIGPIPE is
        # ignored): the set is made all the same.
        r, w = os.pipe()
        os.close(r)
        try:
            rc, _ = self.run_prog(["I.ST", "d", "64"], stdout=w, program=SPLITTER)
        finally:
            os.close(w)
        self.assertEqual(rc, 0)
        self.path("m").mkdir()
        self.assertEqual(self.merge(b"d/I.STV", b"m", 2), self.img)
        for f in self.path("d").iterdir():
            f.unlink()
        # Set after set under a limit of eight handles: the image of each is
        # closed when its set is done.
        prlimit = shutil.which("prlimit")
        if prlimit:
            answers = b"I.ST\nd\n200\n" * 12 + b"\n"
            rc, out = self.run_prog([], stdin=answers, prefix=[prlimit, "--nofile=8"], program=SPLITTER)
            self.assertEqual(rc, 0, out + self.stderr)
            self.assertEqual(out.count(b"\nVolumes = 1\nTotal bytes = 100\n"), 12)
        # Volumes are made with mode 0666 less the umask.
        for mask in (0o022, 0o077, 0):
            with self.subTest(umask=oct(mask)):
                self.split(["I.ST", "d", "200"], split_dialogue([b"d/I.STV"], 100), 0,
                           preexec_fn=lambda mask=mask: os.umask(mask))
                self.assertEqual(self.path("d/I.STV").stat().st_mode & 0o777, 0o666 & ~mask)
                self.path("d/I.STV").unlink()

    @unittest.skipIf(WINDOWS or DOS or TOS or os.name != "posix", "POSIX FIFOs")
    def test_fifo_of_an_earlier_volume_with_a_slow_writer(self):
        # A FIFO under the second volume's name, whose writer is there from
        # the start and gives the first volume's header at once (twice: the
        # check before the first write reads one) and its payload only a
        # while later: the read waits for it, and finds that volume.
        self.path("R.ST").write_bytes(self.img)
        fifo = self.path("R.ST0")
        os.mkfifo(fifo)
        keep = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # so that the writer opens at once
        self.addCleanup(os.close, keep)
        w = os.open(fifo, os.O_WRONLY)
        self.addCleanup(os.close, w)
        os.write(w, HEAD.pack(b".STV", 0, 0, 50) * 2)
        later = threading.Timer(0.3, lambda: os.write(w, self.img[:50]))
        later.start()
        self.addCleanup(later.join)
        self.split(["R.ST", "", "64"], split_dialogue([b"R.STV"]) + b"\nInsert a disk for R.ST0" + PROMPT
                   + b"R.ST0 on this disk is volume 0 of this set\n\nInsert a disk for R.ST0" + PROMPT
                   + no_disk(b"R.ST0"), 1)

    @unittest.skipIf(WINDOWS or DOS or TOS or os.name != "posix", "POSIX resource limits")
    def test_file_size_limit(self):
        prlimit = shutil.which("prlimit")
        if not prlimit:
            self.skipTest("prlimit is missing")
        self.refused(["I.ST", "d", "50001"], b"Error: invalid volume size: 50001\n", prefix=[prlimit, "--fsize=50000"])
        self.split(["I.ST", "d", "50000"], split_dialogue([b"d/I.STV"], 100), 0, prefix=[prlimit, "--fsize=50000"])


SHIM = os.environ.get("KOLDERN_FAULTSHIM") and os.path.abspath(os.environ["KOLDERN_FAULTSHIM"])
F_IMG = image(50000, 7)
F_VOLS = [b"o" + SEP + b"F.STV", b"o" + SEP + b"F.ST0"]
READ_ERR = b"Read error\n"
SPOILT = b" could not be written to this disk\n"
BAD_COPY = b" did not read back as written\n"
KEEP_OUT = b" cannot be removed: keep this disk out of the set\n"

# The calls a split of F.ST (50000 bytes) into o/F.STV (40000) and o/F.ST0
# (10000) makes on files: writes 1 header, 2-3 chunks, 4 header, 5 chunk;
# reads 1-2 the image, 3 the header read back, 4-9 the image and the payload
# read back in turn, 10 past its end, 11 the image for F.ST0, 12-15 its
# read-back; fsyncs 1 and 2; closes 1 F.STV written, 2 read back, 3 and 4 the
# same of F.ST0, 5 the image.
SPLIT_FAILS = [  # fault, the volume it spoils (0 or 1), the line that names it
    ("write:1:EIO", 0, SPOILT),  # a header
    ("write:3:zero", 0, SPOILT),  # a write of nothing is a full disk
    ("write:5:EIO", 1, SPOILT),
    ("fsync:1:EIO", 0, SPOILT),
    # On a regular file no answer excuses a failed sync.
    ("fsync:2:EROFS", 1, SPOILT),
    ("fsync:1:EINVAL", 0, SPOILT),
    ("close:1:EIO", 0, SPOILT),
    ("close:3:EIO", 1, SPOILT),
    # A read-back that fails, falls short or finds more: the disk cannot be
    # trusted.
    ("read:3:EIO", 0, BAD_COPY),
    ("read:7:zero", 0, BAD_COPY),
    ("read:10:EIO", 0, BAD_COPY),
    ("read:12:EIO", 1, BAD_COPY),
    ("read:14:zero", 1, BAD_COPY),
]
# A read of the image that fails ends the run, and the volume begun is taken
# off its disk: fault, the volumes whole before it.
IMAGE_FAILS = [("read:1:EIO", 0), ("read:11:zero", 1), ("read:6:EIO", 0), ("read:13:EIO", 1)]
SPLIT_SURVIVED = ["read:all:EINTR", "write:all:EINTR", "read:all:short", "write:all:short", "fsync:2:EINTR",
                  "open:all:EINTR", "close:2:EIO,close:4:EIO"]


@unittest.skipIf(WINDOWS or DOS or TOS or not SHIM, "fault injection preloads a library (KOLDERN_FAULTSHIM) into a POSIX"
                 " program linked dynamically; none here")
class InjectedFaults(SplitCase):
    def setUp(self):
        super().setUp()
        self.path("F.ST").write_bytes(F_IMG)
        self.path("o").mkdir()

    def faulty(self, fault, stdin=b""):
        for f in self.path("o").iterdir():
            f.unlink()
        env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_FAULT=fault)
        rc, out = self.run_prog(["F.ST", "o", "40014"], stdin=stdin, env=env, program=SPLITTER)
        injected = [line.decode() for line in self.stderr.splitlines() if line.startswith(b"faultshim: ")]
        self.assertTrue(injected, "no fault was injected")
        self.assertEqual(self.path("F.ST").read_bytes(), F_IMG)
        return rc, out

    def test_a_spoilt_volume_is_taken_off_and_asked_for_again(self):
        # The disk that could not take the volume, or did not give it back,
        # keeps no copy of it; at the end of input the run fails, naming the
        # volume, and with a further disk the set is made.
        for fault, k, line in SPLIT_FAILS:
            with self.subTest(fault):
                again = F_VOLS[k] + line + b"\nInsert a disk for " + F_VOLS[k] + PROMPT
                rc, out = self.faulty(fault)
                self.assertEqual(out, SPLIT_BANNER + split_dialogue(F_VOLS[:k + 1]) + again + no_disk(F_VOLS[k]))
                self.assertEqual(rc, 1)
                self.assertFalse(self.path(F_VOLS[k]).exists())
                self.check_volumes([self.path(n) for n in F_VOLS[:k]], F_IMG, [40000], complete=False)
                rc, out = self.faulty(fault, stdin=b"\n" * (k + 1))
                full, written = split_dialogue(F_VOLS, 50000), split_dialogue(F_VOLS[:k + 1])
                rewritten = full[len(written) - len(b"Volume file name: " + F_VOLS[k] + b"\n"):]
                self.assertEqual(out, SPLIT_BANNER + written + again + rewritten)
                self.assertEqual(rc, 0)
                self.check_volumes([self.path(n) for n in F_VOLS], F_IMG, [40000, 10000])

    def test_fifo_in_the_volumes_place_before_its_read_back(self):
        # The volume's file replaced by a FIFO once it is closed: its read
        # back does not wait for a writer that never comes, and the volume
        # counts as not read back.
        rc, out = self.faulty("close:1:fifo")
        self.assertEqual((out, rc), (SPLIT_BANNER + split_dialogue(F_VOLS[:1]) + F_VOLS[0] + BAD_COPY
                                     + b"\nInsert a disk for " + F_VOLS[0] + PROMPT + no_disk(F_VOLS[0]), 1))

    def test_read_back_that_cannot_start(self):
        # The volume cannot be opened again (opens: the image, a look for
        # each of the set's two names, a look before the volume, its
        # creation, then the read-back's), or its cached pages cannot be
        # dropped: it counts as not read back, and the answer that follows
        # is still read.
        for fault in ["open:6:EIO", "fadvise:1:EIO"]:
            with self.subTest(fault):
                again = F_VOLS[0] + BAD_COPY + b"\nInsert a disk for " + F_VOLS[0] + PROMPT
                rc, out = self.faulty(fault, stdin=b"\n")
                self.assertEqual((out, rc), (SPLIT_BANNER + split_dialogue(F_VOLS[:1]) + again
                                             + split_dialogue(F_VOLS, 50000), 0))
                self.check_volumes([self.path(n) for n in F_VOLS], F_IMG, [40000, 10000])

    def test_handle_of_a_failed_read_back_is_closed(self):
        # Under a limit of ten handles, a failed read-back that kept its
        # handle would leave none for the volumes after it.
        prlimit = shutil.which("prlimit")
        if not prlimit:
            self.skipTest("prlimit is missing")
        for f in self.path("o").iterdir():
            f.unlink()
        # The fault library goes into the program only: prlimit may be built
        # otherwise (without the sanitizers the library was built with).
        faults = ",".join("fadvise:%d:EIO" % n for n in range(1, 9))
        prefix = [prlimit, "--nofile=10", "/usr/bin/env", "LD_PRELOAD=" + SHIM, "KOLDERN_FAULT=" + faults]
        rc, out = self.run_prog(["F.ST", "o", "40014"], stdin=b"\n" * 9, prefix=prefix, program=SPLITTER)
        again = F_VOLS[0] + BAD_COPY + b"\nInsert a disk for " + F_VOLS[0] + PROMPT
        self.assertEqual((out, rc), (SPLIT_BANNER + (split_dialogue(F_VOLS[:1]) + again) * 8
                                     + split_dialogue(F_VOLS, 50000), 0), self.stderr)

    def test_a_copy_that_cannot_be_removed_is_named(self):
        for fault in ["write:2:EIO,unlink:1:EROFS", "read:3:EIO,unlink:1:EIO"]:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                line = SPOILT if fault.startswith("write") else BAD_COPY
                self.assertEqual(out, SPLIT_BANNER + split_dialogue(F_VOLS[:1]) + F_VOLS[0] + line + F_VOLS[0]
                                 + KEEP_OUT + b"\nInsert a disk for " + F_VOLS[0] + PROMPT + no_disk(F_VOLS[0]))
                self.assertEqual(rc, 1)

    def test_a_failed_read_of_the_image_ends_the_run(self):
        for fault, whole in IMAGE_FAILS:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual(out, SPLIT_BANNER + split_dialogue(F_VOLS[:whole + 1], error=READ_ERR))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.path("o"))), sorted(n[2:].decode() for n in F_VOLS[:whole]))
                self.check_volumes([self.path(n) for n in F_VOLS[:whole]], F_IMG, [40000], complete=False)
        # The volume begun cannot be taken off: the disk is named.
        rc, out = self.faulty("read:1:EIO,unlink:1:EIO")
        self.assertEqual((out, rc), (SPLIT_BANNER + split_dialogue(F_VOLS[:1]) + F_VOLS[0] + KEEP_OUT + READ_ERR, 1))

    def test_interrupted_and_partial_transfers_complete(self):
        for fault in SPLIT_SURVIVED:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual((out, rc), (SPLIT_BANNER + split_dialogue(F_VOLS, 50000), 0))
                self.check_volumes([self.path(n) for n in F_VOLS], F_IMG, [40000, 10000])

    def test_writes_synced_and_read_back_before_the_next_disk(self):
        # Each volume: its header, then chunks of at most 32000 bytes, each
        # written in one call; synced and closed, then read back, all before
        # the next prompt.
        env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_TRACE="1")
        prog = Background(self, ["F.ST", "o", "40014"], program=SPLITTER, env=env, stderr=subprocess.STDOUT)
        prog.expect(b"\nInsert a disk for o/F.ST0" + PROMPT)
        calls = [line[len(b"faultshim: "):].decode() for line in prog.seen.splitlines()
                 if line.startswith(b"faultshim: ")]
        back = ["read of 14"] + ["read of 16000"] * 4 + ["read of 8000"] * 2 + ["read of 1", "close"]
        first = ["write of 14", "read of 32000", "write of 32000", "read of 8000", "write of 8000", "fsync", "close"]
        self.assertEqual(calls, first + back)
        status, out = prog.wait()
        self.assertEqual(status, 0, out)
        self.check_volumes([self.path(n) for n in F_VOLS], F_IMG, [40000, 10000])


@unittest.skipIf(WINDOWS or DOS or TOS or not SHIM, "the disks' room comes from the preloaded fault library"
                 " (KOLDERN_FAULTSHIM), which needs a POSIX program linked dynamically")
class FilledDisks(SplitCase):
    # Disks of 10240 bytes in blocks of 512, as the fault library makes them
    # of the destination directory: without a size, each volume takes all
    # the room its disk has left.
    DISK = "10240:512"

    def setUp(self):
        super().setUp()
        self.img = image(30000, 5)
        self.path("G.ST").write_bytes(self.img)
        self.path("a").mkdir()
        self.shelf = self.path("shelf")
        self.shelf.mkdir()
        self.env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_DISK=self.DISK)

    def fill(self, disks, args=("G.ST", "a"), end=None):
        """Splits G.ST onto disks in a/: disks[k] names the files (name:
        bytes) that disk k holds before a volume is written on it, a disk
        past the list none. At each prompt the disk comes out (its files
        move to the shelf as K.NAME) and the next goes in; after end disks,
        the input ends instead. Returns the status and output."""
        def insert(k):
            for name, data in (disks[k] if k < len(disks) else {}).items():
                self.path("a/" + name).write_bytes(data)

        def eject(k):
            for f in list(self.path("a").iterdir()):
                os.rename(f, self.shelf / ("%d.%s" % (k, f.name)))

        insert(0)
        prog = Background(self, list(args), program=SPLITTER, env=self.env)
        disk = 0
        while (end is None or disk + 1 < end) and prog.expect_more(PROMPT, disk + 1):
            eject(disk)
            disk += 1
            insert(disk)
            prog.send(b"\n")
        status, out = prog.wait()
        eject(disk)
        return status, out

    def test_each_volume_fills_its_disk(self):
        # An older file of the volume's name gives its room back; another
        # file keeps its own. 10240 bytes: 10226 of payload.
        status, out = self.fill([{}, {"G.ST0": b"o" * 6000}, {"OTHER": b"x" * 1000}])
        self.assertEqual(status, 0, out)
        lengths = [10226, 10226, 10240 - 1024 - 14]
        lengths.append(len(self.img) - sum(lengths))
        vols = [self.shelf / "0.G.STV", self.shelf / "1.G.ST0", self.shelf / "2.G.ST1", self.shelf / "3.G.ST2"]
        self.assertEqual(out, SPLIT_BANNER + split_dialogue(names(b"a/G.STV", 4), len(self.img)))
        self.assertEqual(self.check_volumes(vols, self.img, lengths), len(self.img))
        self.assertEqual((self.shelf / "2.OTHER").read_bytes(), b"x" * 1000)

    def test_disk_without_room_is_asked_for_again(self):
        # Filling: room for a header but not for a byte more (14 bytes left
        # would do for an empty image only; files take whole blocks, so 9729
        # bytes leave none either). A fixed size: less room than the volume
        # needs, known before a byte of it is written. The next disk takes
        # the volume, and the set is made; at the end of input the run fails.
        for other, size, free, need in [(10240, None, 0, 15), (9729, None, 0, 15), (5000, "8000", 5120, 8000)]:
            for end in [None, 2]:
                with self.subTest(other=other, size=size, end=end):
                    args = ("G.ST", "a") + ((size,) if size else ())
                    status, out = self.fill([{}, {"OTHER": b"x" * other}], args, end)
                    vols = names(b"a/G.STV", 12)
                    refusal = (b"no room on this disk for a/G.ST0: %d bytes free, %d needed\n" % (free, need)
                               + b"\nInsert a disk for a/G.ST0" + PROMPT)
                    self.assertTrue(out.startswith(SPLIT_BANNER + split_dialogue(vols[:2])[:-len(b"Volume file name: a/G.ST0\n")]
                                                   + refusal), out)
                    self.assertFalse((self.shelf / "1.G.ST0").exists())
                    self.assertEqual((self.shelf / "1.OTHER").read_bytes(), b"x" * other)
                    if end:
                        self.assertEqual((status, out[-len(no_disk(b"a/G.ST0")):]), (1, no_disk(b"a/G.ST0")))
                        self.check_volumes([self.shelf / "0.G.STV"], self.img, [10226 if not size else 7986],
                                           complete=False)
                    else:
                        self.assertEqual(status, 0, out)
                        lengths = expected_lengths(len(self.img), int(size) if size else 10240)
                        shelved = [self.shelf / ("%d.%s" % (0 if k == 0 else k + 1, vols[k][2:].decode()))
                                   for k in range(len(lengths))]
                        self.assertEqual(self.check_volumes(shelved, self.img, lengths), len(self.img))
                    for f in list(self.path("a").iterdir()) + list(self.shelf.iterdir()):
                        f.unlink()

    def test_room_for_a_header_only(self):
        # 14 bytes of room: a header and no byte of the image, which is not
        # a volume; an empty image fits there whole.
        self.env["KOLDERN_DISK"] = "14:1"
        self.split(["G.ST", "a"], b"no room on this disk for a/G.STV: 14 bytes free, 15 needed\n\nInsert a disk for"
                   b" a/G.STV" + PROMPT + no_disk(b"a/G.STV"), 1, env=self.env)
        self.assertEqual(os.listdir(self.path("a")), [])
        self.path("E.ST").write_bytes(b"")
        self.split(["E.ST", "a"], split_dialogue([b"a/E.STV"], 0), 0, env=self.env)
        self.assertEqual(self.check_volumes([self.path("a/E.STV")], b"", [0]), 0)

    def test_room_asked_again_when_interrupted(self):
        # An interrupted fstatvfs is asked again, once: the disks fill as
        # ever (a loop that went on after an answer would never end).
        for fault in ["statvfs:1:EINTR", "statvfs:all:EINTR"]:
            with self.subTest(fault):
                self.env["KOLDERN_FAULT"] = fault
                status, out = self.fill([{}, {}, {}])
                self.assertEqual((status, out), (0, SPLIT_BANNER + split_dialogue(names(b"a/G.STV", 3), 30000)))
                self.assertEqual(self.check_volumes([self.shelf / "0.G.STV", self.shelf / "1.G.ST0",
                                                     self.shelf / "2.G.ST1"], self.img, [10226, 10226, 9548]), 30000)
                for f in self.shelf.iterdir():
                    f.unlink()

    def test_room_that_cannot_be_told(self):
        self.env["KOLDERN_FAULT"] = "statvfs:1:EIO"
        self.split(["G.ST", "a"], b"Error: cannot tell the room left for a/G.STV\n", 1, env=self.env,
                   stderr=b"faultshim: statvfs 1 EIO\n")


if __name__ == "__main__":
    unittest.main()
