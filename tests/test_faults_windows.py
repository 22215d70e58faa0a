"""Faults at the I/O steps of a merge and of a split on Windows: failed and
short reads, writes, commits and closes, a write that reaches the disk with a
byte changed, and the room of a disk, made by the test builds
koldern_faults.exe and kolsplit_faults.exe (faultwrap.cpp), which also report
any handle of CreateFileW left open."""

import os
import shutil
import subprocess
import unittest

from harness import BANNER, PROGRAM, SEP, SPLITTER, WINDOWS, Background, ScratchCase, dialogue, screen
from stvset import names, volumes, write_set
from test_faults import IMAGE, P0, P1, READ_ERR, WRITE_ERR  # the same set as on POSIX
from test_split import (BAD_COPY, F_IMG, F_VOLS, KEEP_OUT, PROMPT, SPLIT_BANNER, SPOILT, SplitCase, image, no_disk,
                        split_dialogue)

# The calls a merge of F.STV (70000 bytes) and F.ST0 (5000 bytes) makes on
# files: reads 1 header, 2-4 chunks, 5 header, 6 chunk; writes 1-3 and 4;
# closes F.STV, F.ST0, then the output, after its one commit.
FAILS = [  # fault, message, bytes kept, whether F.ST0 was asked for
    ("read:1:EIO", READ_ERR, None, False),  # first header: no output made
    ("read:3:EIO", READ_ERR, 32000, False),
    ("read:6:zero", READ_ERR, 70000, True),  # a volume shrunk while read
    ("write:1:EIO", WRITE_ERR, 0, False),
    ("write:4:EIO", WRITE_ERR, 70000, True),
    ("write:2:short,write:3:zero", WRITE_ERR, 48000, False),  # what fit before the disk was full
    ("commit:1:EIO", WRITE_ERR, 75000, True),  # the write-back of the image on the disk
    ("close:3:EIO", WRITE_ERR, 75000, True),  # the output's close
]

# Partial transfers are continued, and a volume's failed close harms no
# image: the merge is whole.
SURVIVED = ["read:all:short", "write:all:short", "write:2:short", "read:1:short,write:4:short",
            "close:1:EIO,close:2:EIO"]



def assert_met(case, fault):
    """Exactly the faults asked for were met, as the wrap said on standard
    error (for an order of all calls: one or more, all of that kind)."""
    met = [line.decode() for line in case.stderr.splitlines()]
    if ":all:" not in fault:
        case.assertEqual(met, ["faultwrap: " + f.replace(":", " ") for f in fault.split(",") if f])
    else:
        case.assertTrue(met and all(m.startswith("faultwrap: ") and m.endswith(fault.split(":")[2]) for m in met),
                        met)

@unittest.skipUnless(WINDOWS and "koldern_faults" in PROGRAM, "the Windows test build with faultwrap.cpp")
class WrappedFaults(ScratchCase):
    def setUp(self):
        super().setUp()
        self.paths = write_set(self.dir, "F.STV", volumes([P0, P1]))
        self.before = {p: p.read_bytes() for p in self.paths}

    def merge(self, fault):
        """The merge under fault; returns its status and output, having
        checked that the volumes are unchanged and that exactly the faults
        asked for were met (and no handle was left open)."""
        rc, out = self.run_prog(["F.STV", ""], stdin=b"\n", env=dict(os.environ, KOLDERN_FAULT=fault))
        for p, data in self.before.items():
            self.assertEqual(p.read_bytes(), data, "volume changed")
        assert_met(self, fault)
        return rc, out

    def test_each_failure_ends_with_its_message(self):
        for fault, error, kept, asked in FAILS:
            with self.subTest(fault):
                rc, out = self.merge(fault)
                self.assertEqual(out, (BANNER + dialogue(b"F.ST", [b"F.ST0"] if asked else [], error=error))
                                 .replace(b"\n", b"\r\n"))
                self.assertEqual(rc, 1)
                made = self.dir / "F.ST"
                self.assertEqual(made.read_bytes() if made.exists() else None, None if kept is None else IMAGE[:kept])
                made.unlink(missing_ok=True)

    def test_partial_transfers_complete(self):
        for fault in SURVIVED:
            with self.subTest(fault):
                rc, out = self.merge(fault)
                self.assertEqual(out, (BANNER + dialogue(b"F.ST", [b"F.ST0"], len(IMAGE))).replace(b"\n", b"\r\n"))
                self.assertEqual(rc, 0)
                self.assertEqual((self.dir / "F.ST").read_bytes(), IMAGE)

    def test_no_handle_left_open(self):
        # The identity of an existing output is read through a handle of
        # its own before the output is replaced; that handle must be closed
        # again. Any handle of CreateFileW still open at the end shows on
        # standard error.
        (self.dir / "F.ST").write_bytes(b"old image")
        self.assertEqual(self.merge(""), (0, (BANNER + dialogue(b"F.ST", [b"F.ST0"], len(IMAGE)))
                                                     .replace(b"\n", b"\r\n")))


# The calls a split of F.ST (50000 bytes) into o\F.STV (40000) and o\F.ST0
# (10000) makes on files: writes 1 header, 2-3 chunks, 4 header, 5 chunk;
# reads 1-2 the image, 3 the read-back's first 32768 bytes (whole sectors,
# into the host's staging buffer), 4-6 the image beside it, 7 the rest of
# the volume, which ends it; 8 the image for F.ST0, 9 its read-back, 10 the
# image beside it; commits 1 and 2; closes 1 F.STV written, 2 read back, 3
# and 4 the same of F.ST0, 5 the image. The files of o, by volume:
F_FILES = ["F.STV", "F.ST0"]
SPLIT_FAILS = [  # fault, the volume it spoils (0 or 1), the line that names it
    ("write:1:EIO", 0, SPOILT),  # a header
    ("write:3:zero", 0, SPOILT),  # a write of nothing is a full disk
    ("write:5:EIO", 1, SPOILT),
    ("commit:1:EIO", 0, SPOILT),
    ("commit:2:EIO", 1, SPOILT),
    ("close:1:EIO", 0, SPOILT),
    ("close:3:EIO", 1, SPOILT),
    # A read-back that fails, falls short or differs: the disk cannot be
    # trusted.
    ("read:3:EIO", 0, BAD_COPY),
    ("read:7:zero", 0, BAD_COPY),
    ("read:9:EIO", 1, BAD_COPY),
    ("write:1:flip", 0, BAD_COPY),  # the header reached the disk changed
    ("write:2:flip", 0, BAD_COPY),  # a byte of the payload
    ("write:3:flip", 0, BAD_COPY),  # one of its last chunk
    ("write:5:flip", 1, BAD_COPY),
    # A read-back that cannot start, its disk's sector not told, not one
    # the staging takes, or the file not opened without buffering: the copy
    # is not known to be whole.
    ("sector:1:EIO", 0, BAD_COPY),
    ("sector:2:EIO", 1, BAD_COPY),
    ("volpath:1:EIO", 0, BAD_COPY),
    ("rawopen:1:EIO", 0, BAD_COPY),
    ("rawopen:2:EIO", 1, BAD_COPY),
]
# Sectors told by the disk, one read-back after another (KOLDERN_SECTOR):
# one of 8192 bytes, past what the staging buffer is aligned to, is refused
# as a failure to tell is; the volume, the disk whose read-back it spoils.
SECTOR_FAILS = [("8192,512", 0), ("512,8192,512", 1)]
# Volume files one byte past whole stagings of the read-back (32768 bytes),
# 32769 bytes each: the last piece read without buffering is that one byte,
# and it ends the file. Writes 1 header, 2 a chunk of 32000, 3 the last 755
# bytes; 4-6 the same of F.ST0, the last volume. A change in the last byte
# of either is seen: fault, the volume it spoils.
EDGE_IMG = image(2 * 32755, 9)
EDGE_FLIPS = [("write:3:flipend", 0), ("write:6:flipend", 1)]

# A read of the image that fails ends the run, and the volume begun is taken
# off its disk: fault, the volumes whole before it.
IMAGE_FAILS = [("read:1:EIO", 0), ("read:8:zero", 1), ("read:6:EIO", 0), ("read:10:EIO", 1)]
# A bad copy that the disk will not give up: fault, the line that names it.
KEPT_COPIES = [("write:2:EIO,delete:1:EIO", SPOILT), ("close:1:EIO,delete:1:EIO", SPOILT),
               ("write:2:flip,delete:1:EIO", BAD_COPY)]

# Partial transfers are continued, also those of whole sectors from the
# disk, and a failed close of a volume read back harms nothing.
SPLIT_SURVIVED = ["read:all:short", "write:all:short", "read:3:short,read:9:short", "close:2:EIO,close:4:EIO"]

# Volumes that fill their disks (no size given). The room of a disk is what
# the wrap gives it: DISK bytes less the files on it. The first disk has the
# files FILES on it, the others are empty (the test takes each disk out at
# the next prompt). An older file of the first volume's name is replaced,
# and its room is the volume's; any other file keeps its room. The drive is
# the directory o, or one in it whose name passes MAX_PATH.
DEEP = "o/" + "d" * 150 + "/" + "e" * 150
FILLS = [  # drive, disk bytes, files on the first disk, image bytes, payload of each volume
    ("o", 20014, {}, 50000, [20000, 20000, 10000]),
    ("o", 20014, {}, 40000, [20000, 20000]),  # the last disk filled exactly
    ("o", 30014, {"KEEP": 5000}, 50000, [25000, 25000]),
    ("o", 30014, {"KEEP": 5000, "F.STV": 25000}, 50000, [25000, 25000]),
    ("o", 30014, {"KEEP": 5000, "F.STV": 20000, "F.ST0": 5000}, 50000, [20000, 30000]),
    ("o", 15, {}, 2, [1, 1]),  # a header and one byte
    ("o", 14, {}, 0, [0]),  # an empty image needs only the header
    (DEEP, 30014, {"KEEP": 5000, "F.STV": 25000}, 50000, [25000, 25000]),
]

# Disks that cannot take a volume, known before a byte of it is written:
# filled, room for a header and one byte at least; of a fixed size, room
# for all of it. The file made to measure the room is taken off again.
NO_ROOM = [  # volume size, disk bytes, files on the disk, bytes free, bytes needed
    ("", 14, {}, 14, 15),
    ("", 5013, {"KEEP": 5000}, 13, 15),
    ("40014", 40013, {}, 40013, 40014),
    ("40014", 45000, {"KEEP": 5000}, 40000, 40014),
]


@unittest.skipUnless(WINDOWS and SPLITTER and "kolsplit_faults" in SPLITTER,
                     "the Windows test build of the splitter with faultwrap.cpp")
class WrappedSplitFaults(SplitCase):
    def setUp(self):
        super().setUp()
        self.path("F.ST").write_bytes(F_IMG)
        self.path("o").mkdir()

    def faulty(self, fault, stdin=b"", size="40014", disk=None, files={}, img=F_IMG, sectors=None):
        """The split of F.ST (img) into o under fault, on a fresh disk with
        files on it, whose sectors are sectors (KOLDERN_SECTOR); returns its
        status and output, having checked that the image is unchanged and
        that exactly the faults asked for were met (and no handle was left
        open)."""
        for f in self.path("o").iterdir():
            f.unlink()
        for name, n in files.items():
            (self.path("o") / name).write_bytes(b"o" * n)
        env = dict(os.environ, KOLDERN_FAULT=fault)
        if disk is not None:
            env["KOLDERN_DISK"] = str(disk)
        if sectors is not None:
            env["KOLDERN_SECTOR"] = sectors
        rc, out = self.run_prog(["F.ST", "o", size], stdin=stdin, env=env, program=SPLITTER)
        self.assertEqual(self.path("F.ST").read_bytes(), img)
        assert_met(self, fault)
        return rc, out

    def test_a_spoilt_volume_is_taken_off_and_asked_for_again(self):
        # The disk that could not take the volume, or did not give it back,
        # keeps no copy of it; at the end of input the run fails, naming the
        # volume, and with a further disk the set is made and merges back.
        # The disk prompt after a read-back that could not start takes its
        # answer from standard input as it was.
        cases = [(fault, k, line, None) for fault, k, line in SPLIT_FAILS]
        cases += [("", k, BAD_COPY, sectors) for sectors, k in SECTOR_FAILS]
        for fault, k, line, sectors in cases:
            with self.subTest(fault, sectors=sectors):
                again = F_VOLS[k] + line + b"\nInsert a disk for " + F_VOLS[k] + PROMPT
                rc, out = self.faulty(fault, sectors=sectors)
                self.assertEqual(out, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:k + 1]) + again
                                             + no_disk(F_VOLS[k])))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.path("o"))), sorted(F_FILES[:k]))
                self.check_volumes([self.path("o") / n for n in F_FILES[:k]], F_IMG, [40000], complete=False)
                rc, out = self.faulty(fault, stdin=b"\n" * (k + 1), sectors=sectors)
                full, written = split_dialogue(F_VOLS, 50000), split_dialogue(F_VOLS[:k + 1])
                rewritten = full[len(written) - len(b"Volume file name: " + F_VOLS[k] + b"\n"):]
                self.assertEqual((out, rc), (screen(SPLIT_BANNER + written + again + rewritten), 0))
                self.check_volumes([self.path("o") / n for n in F_FILES], F_IMG, [40000, 10000])
                self.path("m").mkdir(exist_ok=True)
                self.assertEqual(self.merge(F_VOLS[0], b"m", 2), F_IMG)

    def test_a_copy_that_cannot_be_removed_is_named(self):
        # The disk is then not to be used: the copy it keeps is no volume.
        for fault, line in KEPT_COPIES:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual(out, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:1]) + F_VOLS[0] + line + F_VOLS[0]
                                             + KEEP_OUT + b"\nInsert a disk for " + F_VOLS[0] + PROMPT
                                             + no_disk(F_VOLS[0])))
                self.assertEqual(rc, 1)
                self.assertEqual(os.listdir(self.path("o")), ["F.STV"])

    def test_a_failed_read_of_the_image_ends_the_run(self):
        for fault, whole in IMAGE_FAILS:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual(out, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:whole + 1], error=READ_ERR)))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.path("o"))), sorted(F_FILES[:whole]))
                self.check_volumes([self.path("o") / n for n in F_FILES[:whole]], F_IMG, [40000], complete=False)

    def test_partial_transfers_complete(self):
        for fault in SPLIT_SURVIVED:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual((out, rc), (screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000)), 0))
                self.check_volumes([self.path("o") / n for n in ["F.STV", "F.ST0"]], F_IMG, [40000, 10000])

    def test_volume_one_byte_past_whole_stagings(self):
        # Read back whole on disks of either sector: nothing read past the
        # end, which is no sector's offset (the wrap would say so); a
        # change in the last byte is seen, and the disk asked for again.
        self.path("F.ST").write_bytes(EDGE_IMG)
        vols = [self.path("o") / n for n in F_FILES]
        for sectors in ["512", "4096"]:
            with self.subTest(sectors=sectors):
                rc, out = self.faulty("", size="32769", img=EDGE_IMG, sectors=sectors)
                self.assertEqual((out, rc), (screen(SPLIT_BANNER + split_dialogue(F_VOLS, len(EDGE_IMG))), 0))
                self.assertEqual([v.stat().st_size for v in vols], [32769, 32769])
                self.check_volumes(vols, EDGE_IMG, [32755, 32755])
        for fault, k in EDGE_FLIPS:
            with self.subTest(fault):
                again = F_VOLS[k] + BAD_COPY + b"\nInsert a disk for " + F_VOLS[k] + PROMPT
                rc, out = self.faulty(fault, size="32769", img=EDGE_IMG)
                self.assertEqual((out, rc), (screen(SPLIT_BANNER + split_dialogue(F_VOLS[:k + 1]) + again
                                                    + no_disk(F_VOLS[k])), 1))
                self.assertEqual(sorted(os.listdir(self.path("o"))), sorted(F_FILES[:k]))
                rc, out = self.faulty(fault, stdin=b"\n" * (k + 1), size="32769", img=EDGE_IMG)
                self.assertEqual(rc, 0, out)
                self.check_volumes(vols, EDGE_IMG, [32755, 32755])
                self.path("m").mkdir(exist_ok=True)
                self.assertEqual(self.merge(F_VOLS[0], b"m", 2), EDGE_IMG)

    def test_sectors_of_4096_bytes(self):
        # A disk of 4096-byte sectors is read back in whole ones, from the
        # staging buffer aligned to them: no volume asked for again.
        rc, out = self.faulty("", sectors="4096")
        self.assertEqual((out, rc), (screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000)), 0))
        self.check_volumes([self.path("o") / n for n in F_FILES], F_IMG, [40000, 10000])

    def test_volume_whose_file_cannot_be_looked_at(self):
        # The file made in the volume's place, whose attributes the system
        # does not tell, is closed again unwritten; the next disk takes the
        # volume, and no handle is left open. The calls for information:
        # 1 and 2 the image's size and stamp, 3 and 4 its identity against
        # the two names, 5 against o\F.STV, 6 the file created there.
        rc, out = self.faulty("info:6:EIO", stdin=b"\n\n")
        self.assertEqual((out, rc), (screen(SPLIT_BANNER + F_VOLS[0] + b" cannot be created on this disk\n"
                                            + b"\nInsert a disk for " + F_VOLS[0] + PROMPT
                                            + split_dialogue(F_VOLS, 50000)), 0))
        self.check_volumes([self.path("o") / n for n in F_FILES], F_IMG, [40000, 10000])

    def test_each_volume_is_read_back_from_the_disk_before_the_next(self):
        # Standard error in the dialogue shows each call where it is made:
        # each volume written, committed and closed, then, its disk's
        # sector told, opened without the system's cache and read in whole
        # sectors (32768 bytes at a
        # time, handed out beside the image's 16000), all before the next
        # prompt; the image closed before the total.
        env = dict(os.environ, KOLDERN_TRACE="1")
        rc, out = self.run_prog(["F.ST", "o", "40014"], env=env, program=SPLITTER, stderr=subprocess.STDOUT)

        def calls(*made):
            return b"".join(b"faultwrap: " + c.encode() + b"\n" for c in made)

        sectors = "read of 32768 without buffering"
        self.assertEqual((out, rc), (screen(
            SPLIT_BANNER + b"Volume file name: " + F_VOLS[0] + b"\n"
            + calls("write of 14", "read of 32000", "write of 32000", "read of 8000", "write of 8000", "commit",
                    "close", "sector of 512", "open without buffering", sectors, "read of 16000", "read of 16000", "read of 8000",
                    sectors, "close")
            + b"\nInsert a disk for " + F_VOLS[1] + PROMPT + b"Volume file name: " + F_VOLS[1] + b"\n"
            + calls("write of 14", "read of 10000", "write of 10000", "commit", "close", "sector of 512",
                    "open without buffering", sectors, "read of 10000", "close", "close")
            + b"\nVolumes = 2\nTotal bytes = 50000\n\n"), 0))

    def test_volumes_fill_their_disks(self):
        for case, (drive, disk, files, size, lengths) in enumerate(FILLS):
            with self.subTest(drive=drive[:12], disk=disk, files=files, size=size):
                img = image(size, 5)
                self.path("F.ST").write_bytes(img)
                shutil.rmtree(self.path("o"))
                self.path(drive).mkdir(parents=True)
                shelf = self.path("shelf%d" % case)  # what was taken out of the drive
                shelf.mkdir()
                dest = drive.replace("/", os.fsdecode(SEP))
                order = names(os.fsencode(dest) + SEP + b"F.STV", len(lengths))
                for name, n in files.items():
                    (self.path(drive) / name).write_bytes(b"o" * n)
                env = dict(os.environ, KOLDERN_DISK=str(disk))
                prog = Background(self, ["F.ST", dest, ""], program=SPLITTER, env=env)
                try:
                    for k in range(1, len(order)):
                        prog.expect(screen(b"\nInsert a disk for " + order[k] + PROMPT))
                        for f in self.path(drive).iterdir():
                            f.rename(shelf / ("%d.%s" % (k - 1, f.name)))
                        prog.send(b"\n")
                    self.assertEqual(prog.wait(), (0, screen(SPLIT_BANNER + split_dialogue(order, size))))
                finally:
                    prog.close()  # before the next case uses the drive
                for f in self.path(drive).iterdir():
                    f.rename(shelf / ("%d.%s" % (len(order) - 1, f.name)))
                vols = [shelf / ("%d.%s" % (k, os.fsdecode(n.split(SEP)[-1]))) for k, n in enumerate(order)]
                self.assertEqual(self.check_volumes(vols, img, lengths), size)
                # Nothing else on the first disk was touched.
                self.assertEqual({f.name: f.read_bytes() for f in shelf.iterdir() if f.name.startswith("0.")},
                                 dict({"0." + n: b"o" * k for n, k in files.items()}, **{"0.F.STV": vols[0].read_bytes()}))
        self.path("F.ST").write_bytes(F_IMG)

    def test_disk_without_room_is_asked_for_again(self):
        # At the end of input the run fails; the disk keeps what it held.
        for size, disk, files, free, need in NO_ROOM:
            with self.subTest(size=size, disk=disk, files=files):
                rc, out = self.faulty("", size=size, disk=disk, files=files)
                self.assertEqual(out, screen(SPLIT_BANNER + b"no room on this disk for %s: %d bytes free, %d needed\n"
                                             % (F_VOLS[0], free, need) + b"\nInsert a disk for " + F_VOLS[0] + PROMPT
                                             + no_disk(F_VOLS[0])))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.path("o"))), sorted(files))
        # Its file made and not taken off again.
        rc, out = self.faulty("delete:1:EIO", size="", disk=14)
        self.assertEqual((out, rc), (screen(SPLIT_BANNER + b"no room on this disk for %s: 14 bytes free, 15 needed\n"
                                            % F_VOLS[0] + F_VOLS[0] + KEEP_OUT + b"\nInsert a disk for " + F_VOLS[0]
                                            + PROMPT + no_disk(F_VOLS[0])), 1))

    def test_next_disk_takes_the_volume(self):
        # A disk of 5013 bytes holds a header and 4999 bytes of the image,
        # once the 5000 bytes of KEEP are off it: that one comes out at the
        # prompt, and an empty one of the same size takes the volume.
        img = image(4999, 5)
        self.path("F.ST").write_bytes(img)
        env = dict(os.environ, KOLDERN_DISK="5013")
        for size, need in [("", 15), ("5013", 5013)]:
            with self.subTest(size=size):
                shelf = self.path("shelf" + size)
                shelf.mkdir()
                (self.path("o") / "KEEP").write_bytes(b"o" * 5000)
                prog = Background(self, ["F.ST", "o", size], program=SPLITTER, env=env)
                try:
                    prog.expect(screen(b"\nInsert a disk for " + F_VOLS[0] + PROMPT))
                    for f in self.path("o").iterdir():
                        f.rename(shelf / f.name)
                    prog.send(b"\n")
                    self.assertEqual(prog.wait(), (0, screen(
                        SPLIT_BANNER + b"no room on this disk for %s: 13 bytes free, %d needed\n" % (F_VOLS[0], need)
                        + b"\nInsert a disk for " + F_VOLS[0] + PROMPT + split_dialogue(F_VOLS[:1], 4999))))
                finally:
                    prog.close()
                self.assertEqual({f.name: f.read_bytes() for f in shelf.iterdir()}, {"KEEP": b"o" * 5000})
                self.check_volumes([self.path("o") / "F.STV"], img, [4999])
                (self.path("o") / "F.STV").unlink()
        self.path("F.ST").write_bytes(F_IMG)

    def test_room_that_cannot_be_told(self):
        # Filling a disk needs its room: the run ends, the file made taken off.
        rc, out = self.faulty("room:1:EIO", size="", disk=100000)
        self.assertEqual((out, rc), (screen(SPLIT_BANNER + b"Error: cannot tell the room left for o\\F.STV\n"), 1))
        self.assertEqual(os.listdir(self.path("o")), [])


if __name__ == "__main__":
    unittest.main()
