"""KOLSPLIT.COM: what only DOS shows. A disk's room from INT 21h 36h, on a
floppy image and from the hook on INT 21h (int21hook.cpp), which also
changes a written byte on its way to the disk, fails the calls that write,
commit and close a volume, raises Ctrl-C and critical errors in them, and
records VERIFY at each call. Then both programs on one directory reached
through two drive letters.
"""

import os
import unittest

import fat12
from harness import BANNER, DOS, RUNNER, SEP, ScratchCase, dialogue, run, screen
from stvset import volumes
from test_split import PROMPT, SPLIT_BANNER, SplitCase, image, no_disk, split_dialogue

F_IMG = image(50000, 7)
F_VOLS = [b"o" + SEP + b"F.STV", b"o" + SEP + b"F.ST0"]
F_LENGTHS = [40000, 10000]


def hooked(case, orders, version=None):
    """The environment of a run under the hook on INT 21h with its orders."""
    (case.dir / "HOOK.TXT").write_bytes(orders.encode())
    env = dict(os.environ, DOSRUN_HOOK=os.environ["KOLDERN_DOS_HOOK"])
    if version:
        env["DOSRUN_VERSION"] = version
    return env


def again(name):
    """The refusal of a volume that did not read back, and the prompt for a
    disk for it."""
    return name + b" did not read back as written\n\nInsert a disk for " + name + PROMPT


@unittest.skipUnless(DOS, "INT 21h and its hook run under DOSBox")
class DosSplitCase(SplitCase):
    def setUp(self):
        super().setUp()
        self.path("F.ST").write_bytes(F_IMG)
        self.path("o").mkdir()

    def volumes(self):
        return [self.path("o") / os.fsdecode(n.split(SEP)[-1]) for n in F_VOLS]

    def split_hooked(self, args, orders, stdin=b"", version=None):
        """Runs the splitter under the hook; its status and output. The image
        is never changed."""
        rc, out = self.run_prog(args, stdin, env=hooked(self, orders, version), program=os.environ["KOLSPLIT"])
        self.assertEqual(self.stderr, b"")
        self.assertEqual(self.path("F.ST").read_bytes(), F_IMG)
        return rc, out


class DiskRoom(DosSplitCase):
    def test_each_disk_filled_from_the_room_dos_gives(self):
        # The hook answers 36h with sectors per cluster, bytes per sector
        # and free clusters; each disk it stands for is a fresh one. Every
        # volume file but the last takes the product, header included.
        cases = [  # sectors a cluster, bytes a sector, free clusters, image bytes, payload of each volume
            (2, 512, 5, 12000, [5106, 5106, 1788]),
            (1, 512, 3, 3044, [1522, 1522]),  # an image that fills its last volume: no empty one after it
            (4, 512, 40000, 50000, [50000]),  # 81920000 bytes free: past 16 bits of anything
            (2, 1, 40000, 100000, [79986, 20014]),  # clusters times free ones past 16 bits
            (1, 128, 1, 1, [1]),  # room for a header and more
        ]
        for spc, bps, free, size, lengths in cases:
            with self.subTest(spc=spc, bps=bps, free=free, size=size):
                img = image(size, size % 251)
                self.path("D.ST").write_bytes(img)
                vols = [b"o" + SEP + n for n in [b"D.STV", b"D.ST0", b"D.ST1"][:len(lengths)]]
                rc, out = self.split_hooked(["D.ST", "o"], "room=%d,%d,%d" % (spc, bps, free))
                self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(vols, size))))
                paths = [self.path("o") / os.fsdecode(n.split(SEP)[-1]) for n in vols]
                self.assertEqual(sorted(p.name for p in self.path("o").iterdir()), sorted(p.name for p in paths))
                for p in paths[:-1]:
                    self.assertEqual(p.stat().st_size, spc * bps * free, p)
                self.assertEqual(self.check_volumes(paths, img, lengths), size)
                self.assertEqual(self.merge(vols[0], b"", len(vols)), img)
                for p in paths:
                    p.unlink()

    def test_no_room_for_a_header_and_a_byte(self):
        # The disk is asked for again, and holds no file of the volume.
        for free in (0, 1):
            with self.subTest(free=free):
                rc, out = self.split_hooked(["F.ST", "o"], "room=1,14,%d" % free)
                self.assertEqual((rc, out), (1, screen(SPLIT_BANNER + b"no room on this disk for o\\F.STV: %d bytes free,"
                                                       b" 15 needed\n\nInsert a disk for o\\F.STV" % (14 * free)
                                                       + PROMPT + no_disk(b"o\\F.STV"))))
                self.assertEqual(list(self.path("o").iterdir()), [])

    def test_an_older_volume_gives_its_room_back(self):
        # The disk has 8 clusters of 512 bytes free besides an older o\E.STV
        # of 3 clusters. Made anew, that file holds nothing: an image of 11
        # clusters less the header fills one volume.
        img = image(11 * 512 - 14)
        self.path("E.ST").write_bytes(img)
        old = self.path("o") / "E.STV"
        old.write_bytes(b"older volume" * 128)
        rc, out = self.split_hooked(["E.ST", "o"], "room=1,512,11,o\\E.STV")
        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue([b"o\\E.STV"], len(img)))))
        self.assertEqual(self.check_volumes([old], img, [len(img)]), len(img))


class Devices(DosSplitCase):
    def test_device_as_the_image_is_refused(self):
        # A device opens at once on DOS, and has no size: refused without a
        # read of it (CON would wait for a key), nothing written.
        for name in ("NUL", "CON", "CON.ST", "C:\\NUL"):
            with self.subTest(name=name):
                rc, out = self.split_hooked([name, "o", "100"], "")
                self.assertEqual((rc, out), (1, screen(SPLIT_BANNER + b"Error: not a file: " + name.encode() + b"\n")))
                self.assertEqual(list(self.path("o").iterdir()), [])


class Floppy(ScratchCase):
    @unittest.skipUnless(DOS, "a disk image is drive A: only in DOSBox")
    def test_volumes_fill_the_floppy(self):
        # A 160 KB floppy as drive A: with an unrelated file of 50000 bytes
        # (98 clusters of 512) on it, the image on C:. The first volume takes
        # the 215 clusters left; at the end of input the disk is not
        # changed, and the next volume finds no room: the disk is asked for
        # again, and at the end of input the run fails. An image that fits
        # makes one volume of its own size.
        other = image(50000, 9)
        cases = [  # image bytes, output after the banner, status, payloads on the floppy
            (200000, split_dialogue([b"A:\\BIG.STV"]) + b"\nInsert a disk for A:\\BIG.ST0" + PROMPT
             + b"no room on this disk for A:\\BIG.ST0: 0 bytes free, 15 needed\n\nInsert a disk for A:\\BIG.ST0" + PROMPT
             + no_disk(b"A:\\BIG.ST0"), 1, [215 * 512 - 14]),
            (215 * 512 - 14, split_dialogue([b"A:\\BIG.STV"], 215 * 512 - 14), 0, [215 * 512 - 14]),
        ]
        for size, output, status, lengths in cases:
            with self.subTest(size=size):
                img = image(size, 5)
                self.path("BIG.ST").write_bytes(img)
                floppy = self.dir / "A.IMG"
                floppy.write_bytes(fat12.make([("OTHER.DAT", other)]))
                rc, out = self.run_prog(["BIG.ST", "A:"], env=dict(os.environ, DOSRUN_FLOPPY=str(floppy)),
                                        program=os.environ["KOLSPLIT"])
                self.assertEqual((rc, out), (status, screen(SPLIT_BANNER + output)))
                after = floppy.read_bytes()
                vol = fat12.read(after, "BIG.STV")
                self.assertEqual(len(vol), 215 * 512)
                self.assertEqual(vol[14:], img[:lengths[0]])
                self.assertEqual(fat12.read(after, "OTHER.DAT"), other)
                self.assertEqual(self.path("BIG.ST").read_bytes(), img)


class ReadBack(DosSplitCase):
    # F.ST (50000 bytes) in volumes of 40014: the writes to files are 1 the
    # header of o\F.STV, 2 and 3 its chunks of 32000 and 8000, 4 the header
    # of o\F.ST0, 5 its chunk. The hook changes one byte of one of them on
    # its way to the disk; the program's own buffer keeps the right one.
    CASES = [  # write, byte changed in it, the volume that does not read back, that byte's offset in it
        (1, 4, 0, 4),  # the volume index
        (1, 13, 0, 13),  # the payload length
        (2, 0, 0, 14),
        (2, 31999, 0, 32013),  # the last byte of a full chunk
        (3, 7999, 0, 40013),  # the last byte of the volume
        (4, 9, 1, 9),  # the continuation point
        (5, 5000, 1, 5014),
    ]

    def test_changed_byte_is_caught_and_the_volume_written_again(self):
        for write, at, bad, _ in self.CASES:
            with self.subTest(write=write, at=at):
                rc, out = self.split_hooked(["F.ST", "o", "40014"], "flip=%d,%d" % (write, at), stdin=b"\r\n\r\n")
                # The run up to the bad volume, its refusal, then the run from
                # that volume on.
                full = split_dialogue(F_VOLS, 50000)
                expected = (split_dialogue(F_VOLS[:bad + 1]) + again(F_VOLS[bad])
                            + full[full.index(b"Volume file name: " + F_VOLS[bad]):])
                self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + expected)))
                self.assertEqual(self.check_volumes(self.volumes(), F_IMG, F_LENGTHS), 50000)

    def test_at_the_end_of_input_the_run_fails(self):
        # No other disk: status 1, no total, the volumes before it whole. The
        # bad copy is taken off the disk, so that it cannot be merged.
        for write, at, bad, offset in self.CASES:
            with self.subTest(write=write, at=at):
                for p in self.path("o").iterdir():
                    p.unlink()
                rc, out = self.split_hooked(["F.ST", "o", "40014"], "flip=%d,%d" % (write, at))
                self.assertEqual((rc, out), (1, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:bad + 1])
                                                       + again(F_VOLS[bad]) + no_disk(F_VOLS[bad]))))
                self.check_volumes(self.volumes()[:bad], F_IMG, F_LENGTHS[:bad], complete=False)
                self.assertFalse(self.volumes()[bad].exists())


def hook_log(case):
    """What the hook recorded (C:\\HOOK.LOG): (function, AL, BX, VERIFY) for
    each call and each INT 23h or 24h raised, the VERIFY setting the program
    left, and how often the hook answered for the user at a critical error.
    Once the program has ended, INT 23h and 24h are as they were before it."""
    *made, end = [line.split() for line in (case.dir / "HOOK.LOG").read_text().splitlines()]
    (case.dir / "HOOK.LOG").unlink()
    case.assertEqual((end[0], end[2]), ("end", "0"), "INT 23h (1) or INT 24h (2) left to the program")
    return [(int(fn, 16), int(al, 16), int(bx, 16), int(v)) for fn, al, bx, v in made], int(end[1]), int(end[3])


def calls(case):
    """The calls the hook recorded: (function, BX, VERIFY) for each, and the
    VERIFY setting the program left."""
    made, end, _ = hook_log(case)
    return [(fn, bx, v) for fn, _, bx, v in made], end


class Verify(DosSplitCase):
    TRACE = "trace=0d,2e,3d,3e,40,4c,54,68,6c"

    def test_verify_on_while_writing_and_put_back(self):
        # Whatever VERIFY was, every write to a volume is made with it on,
        # and the program leaves it as it found it, however it ends: a set
        # made, a failed write (the header of o\F.STV, the fourth write of
        # all), a size refused before anything is written.
        cases = [  # arguments, further orders, status, writes to volumes tried
            (["F.ST", "o", "40014"], "", 0, 5),
            (["F.ST", "o", "40014"], "40/4=5", 1, 1),
            (["F.ST", "o", "0"], "", 1, 0),
        ]
        for before in (0, 1):
            for args, orders, status, nwrites in cases:
                with self.subTest(before=before, args=args, orders=orders):
                    rc, out = self.split_hooked(args, "%s verify=%d %s" % (self.TRACE, before, orders))
                    self.assertEqual(rc, status, out)
                    made, end = calls(self)
                    writes = [v for fn, bx, v in made if fn == 0x40 and bx > 4]
                    self.assertEqual(writes, [1] * len(writes))
                    self.assertEqual(len(writes), nwrites)
                    self.assertEqual(made[-1][0::2], (0x4C, before), "VERIFY at the exit")
                    self.assertEqual(end, before)

    def test_ctrl_c_ends_with_verify_put_back(self):
        # The hook raises INT 23h, as DOS does on Ctrl-C or Ctrl-Break, in
        # the call named: the read of the answer at the directory prompt, the
        # read of ENTER at the disk prompt (the 11th read: the image's and
        # the read-back's come first) and the write of the first chunk of
        # o\F.STV (the fifth write). The program ends there, with status 2,
        # nothing printed after, and VERIFY as it found it.
        cases = [  # arguments, order, output after the banner
            (["F.ST"], "3F/1^", b"Destination directory: "),
            (["F.ST", "o", "40014"], "3F/11^",
             split_dialogue(F_VOLS[:1]) + b"\nInsert a disk for " + F_VOLS[1] + PROMPT),
            (["F.ST", "o", "40014"], "40/5^", split_dialogue(F_VOLS[:1])),
        ]
        for before in (0, 1):
            for args, order, output in cases:
                with self.subTest(before=before, args=args, order=order):
                    for p in self.path("o").iterdir():
                        p.unlink()
                    rc, out = self.split_hooked(args, "%s verify=%d %s" % (self.TRACE, before, order), stdin=b"\r\n")
                    self.assertEqual((rc, out), (2, screen(SPLIT_BANNER + output)))
                    made, end, _ = hook_log(self)
                    raised = [k for k, r in enumerate(made) if r[0] == 0x23]
                    self.assertEqual(len(raised), 1)
                    self.assertEqual(made[raised[0]][3], 1, "VERIFY on when Ctrl-C was pressed")
                    # The handler's calls: VERIFY put back, the exit with status 2.
                    self.assertEqual([(fn, al, v) for fn, al, _, v in made[raised[0] + 1:]],
                                     [(0x2E, before, 1), (0x4C, 2, before)])
                    self.assertEqual(end, before)

    def test_critical_error_answered(self):
        # The hook raises INT 24h, as DOS does at a write fault (error 10),
        # in a volume's write: 5 the first chunk of o\F.STV, 9 the header of
        # o\F.ST0; and it answers for the user at COMMAND.COM's prompt.
        # The program's handler asks that prompt once and makes no call of
        # DOS in between; Retry, Ignore and Fail go back as answered. Retry
        # and Ignore make the write (the error came once) and the set is
        # made; Fail fails it, and as after any failed write the volume is
        # named, a disk asked for it again and, ENTER pressed, the volume
        # written anew. Abort becomes Fail where DOS takes one (from 3.10
        # on, when AH says so; 3.00 always); where it takes none (only Retry
        # and Ignore, or DOS 2), VERIFY is put back and DOS ends the program.
        only = {"5.0": "3C/0=1 45/0=1", "3.30": "6C/0=1 45/0=1", "3.00": "6C/0=1 68/0=1", "2.11": "6C/0=1 68/0=1"}
        cases = [  # version, order, answer given back, the volume whose write failed (1, 2), None for none
            # or 0 for the program ended by DOS
            ("5.0", "40/5!10 answer=R", 1, None),
            ("5.0", "40/5!10 answer=I", 0, None),
            ("5.0", "40/5!10 answer=F", 3, 1),
            ("5.0", "40/5!10 answer=A", 3, 1),
            ("5.0", "40/9!12 answer=A", 3, 2),
            ("3.30", "40/5!10 answer=A", 3, 1),
            ("3.00", "40/5!10,30 answer=A", 3, 1),
            ("5.0", "40/5!10,30 answer=A", 2, 0),
            ("2.11", "40/5!10 answer=A", 2, 0),
        ]
        for before in (0, 1):
            for version, order, answer, written in cases:
                with self.subTest(before=before, version=version, order=order):
                    for p in self.path("o").iterdir():
                        p.unlink()
                    rc, out = self.split_hooked(["F.ST", "o", "40014"], "%s verify=%d %s %s"
                                                % (self.TRACE, before, only[version], order), b"\r\n" * 3,
                                                version=version)
                    full = split_dialogue(F_VOLS, 50000)
                    if written is None:
                        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + full)))
                    elif written:
                        bad = F_VOLS[written - 1]
                        again = bad + b" could not be written to this disk\n\nInsert a disk for " + bad + PROMPT
                        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:written]) + again
                                                               + full[full.index(b"Volume file name: " + bad):])))
                    if written != 0:
                        self.check_volumes(self.volumes(), F_IMG, F_LENGTHS)
                    else:
                        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:1]))))
                    made, end, asked = hook_log(self)
                    self.assertEqual(asked, 1)
                    at = [k for k, r in enumerate(made) if r[0] == 0x24]
                    self.assertEqual(len(at), 1)
                    k = at[0]
                    # The write that failed, then what the handler called.
                    self.assertEqual(made[k - 1][0::2], (0x40, 6) if written != 0 else (0x2E, 6))
                    if written == 0:
                        self.assertEqual(made[k - 2:k], [(0x40, 0, 6, 1), (0x2E, before, 6, 1)])
                        self.assertEqual(made[k], (0x24, answer, 0x4000, before))
                        self.assertEqual(len(made), k + 1, "DOS ends the program")
                    else:
                        self.assertEqual(made[k], (0x24, answer, 0x4000, 1))
                        self.assertEqual(made[-1][0::3], (0x4C, before))
                    self.assertEqual(end, before)

    def test_each_volume_committed_closed_and_read_back_after_a_disk_reset(self):
        # On the files: the image opened, and an open of each of the set's
        # names that finds no file there; each volume looked for again,
        # created, written (header, chunks), committed and closed, then DOS's
        # buffers dropped by a disk reset, and the volume opened and read
        # back; the image closed last.
        rc, out = self.split_hooked(["F.ST", "o", "40014"], self.TRACE)
        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000))))
        made, _ = calls(self)
        files = [fn for fn, bx, _ in made if fn in (0x0D, 0x3D, 0x3E, 0x68, 0x6C) or (fn == 0x40 and bx > 4)]
        volume = [0x6C, 0x40, 0x40, 0x40, 0x68, 0x3E, 0x0D, 0x3D, 0x3E]
        self.assertEqual(files, [0x3D, 0x3D, 0x3D, 0x3D] + volume + [0x3D] + volume[:2] + volume[3:] + [0x3E])


class Calls(DosSplitCase):
    def test_failed_write_commit_or_close_of_a_volume(self):
        # The hook fails the calls named (function/N-th call=DOS error). The
        # writes (40h) count the program's lines too: 1-3 the banner and the
        # first name, 4 the header of o\F.STV, 5-6 its chunks, 7-8 the prompt
        # and the next name, 9 the header of o\F.ST0, 10 its chunk. Closes:
        # 1 o\F.STV written, 2 read back, 3-4 the same of o\F.ST0, 5 the
        # image. After a failed write, commit or close of a volume it is
        # taken off the disk and the disk asked for again: at the end of
        # input the run fails, the volumes before it whole; the close of a
        # volume read back, or of the image, changes nothing. On each version
        # the functions DOS does not have yet fail: before 4.0 a volume is
        # made by create-or-truncate, before 3.30 committed by the close of
        # a duplicate handle.
        only = {"5.0": "3C/0=1 45/0=1", "3.30": "6C/0=1 45/0=1", "3.20": "6C/0=1 68/0=1"}
        cases = [  # version, fault, volumes written (the last one failed) or None for a set made
            ("5.0", "", None),
            ("5.0", "40/4=5", 1),
            ("5.0", "40/6=29", 1),
            ("5.0", "40/10=5", 2),
            ("5.0", "68/1=5", 1),
            ("5.0", "68/2=5", 2),
            ("5.0", "3E/1=5", 1),
            ("5.0", "3E/3=5", 2),
            ("5.0", "3E/2=5 3E/4=5 3E/5=5", None),
            ("3.30", "", None),
            ("3.30", "68/1=5", 1),
            ("3.20", "", None),
            ("3.20", "45/1=4", 1),  # the duplicate of o\F.STV
            ("3.20", "3E/1=5", 1),  # its close
            ("3.20", "3E/2=5", 1),  # the close of o\F.STV itself
        ]
        for version, fault, written in cases:
            with self.subTest(version=version, fault=fault):
                for p in self.path("o").iterdir():
                    p.unlink()
                rc, out = self.split_hooked(["F.ST", "o", "40014"], only[version] + " " + fault, version=version)
                if written is None:
                    self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000))))
                    self.check_volumes(self.volumes(), F_IMG, F_LENGTHS)
                else:
                    bad = F_VOLS[written - 1]
                    self.assertEqual((rc, out), (1, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:written]) + bad
                                                           + b" could not be written to this disk\n\nInsert a disk for "
                                                           + bad + PROMPT + no_disk(bad))))
                    self.check_volumes(self.volumes()[:written - 1], F_IMG, F_LENGTHS[:written - 1], complete=False)
                    self.assertFalse(self.volumes()[written - 1].exists())


class Processor(ScratchCase):
    @unittest.skipUnless(DOS, "the DOS program's start")
    def test_older_processor_is_refused(self):
        # Builds that see the FLAGS of an 8086 and of a 286 stop before
        # anything else, in the splitter's own name.
        self.path("W.ST").write_bytes(b"w")
        before = self.snapshot()
        for cpu in ("86", "286"):
            with self.subTest(cpu=cpu):
                rc, out, err = run(RUNNER + [os.environ["KOLSPLIT_DOS_" + cpu], "W.ST", "", "100"], cwd=self.dir)
                self.assertEqual((out, err, rc), (b"KOLSPLIT needs a 386 or later\r\n", b"", 1))
                self.assertEqual(self.snapshot(), before)


@unittest.skipUnless(DOS, "two DOSBox drives on one host directory")
class TwoDriveLetters(SplitCase):
    # DOSBox mounts the test's directory as C: and as E:. DOS's canonical
    # names (TRUENAME) of one file through the two differ, so only its
    # size and bytes tell that a file of the name the program would write
    # is the one it reads. Nothing is written.
    def alias(self):
        return dict(os.environ, DOSRUN_ALIAS="E")

    def test_volume_is_the_image(self):
        img = image(50000, 11)
        cases = [  # image, destination, size, the volume name that is the image
            ("E:\\F.STV", "C:\\", "40014", b"C:\\F.STV"),
            ("C:\\F.STV", "E:\\", None, b"E:\\F.STV"),  # each disk filled
            ("E:\\F.ST3", "C:\\", "10014", b"C:\\F.ST3"),  # the fifth of five volumes
        ]
        for name, dest, size, vol in cases:
            with self.subTest(name=name, dest=dest, size=size):
                for p in self.dir.iterdir():
                    p.unlink()
                self.path(name[3:]).write_bytes(img)
                args = [name, dest] + ([size] if size else [])
                self.split(args, b"Error: volume is the image file: " + vol + b"\n", 1, env=self.alias())
                self.assertEqual(self.snapshot(), {name[3:]: img})

    def test_output_is_the_first_volume(self):
        vol = volumes([b"precious"])[0]
        for name, dest, out in [("E:\\F.ST", "C:\\", b"C:\\F.ST"), ("C:\\F.ST", "E:\\", b"E:\\F.ST")]:
            with self.subTest(name=name, dest=dest):
                self.path("F.ST").write_bytes(vol)
                self.assertRun([name, dest], BANNER + dialogue(out) + b"Error: output file is the first volume: "
                               + out + b"\n", 1, env=self.alias())
                self.assertEqual(self.snapshot(), {"F.ST": vol})
