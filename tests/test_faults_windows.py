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
from test_split import F_IMG, F_VOLS, PROMPT, SPLIT_BANNER, SplitCase, image, split_dialogue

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


def again(name):
    """What the splitter says of a volume that did not read back, and its
    prompt for a disk for that volume again."""
    return name + b" did not read back as written\n\nInsert a disk for " + name + PROMPT


# The calls a split of F.ST (50000 bytes) into o\F.STV (40000) and o\F.ST0
# (10000) makes on files: writes 1 header, 2-3 chunks, 4 header, 5 chunk;
# reads 1-2 the image, 3 the read-back's first 32768 bytes (whole sectors,
# into the host's staging buffer), 4-6 the image beside it, 7 the rest of
# the volume, which ends it; 8 the image for F.ST0, 9 its read-back, 10 the
# image beside it; commits 1 and 2; closes 1 F.STV written, 2 read back, 3
# and 4 the same of F.ST0, 5 the image.
SPLIT_FAILS = [  # fault, what follows the names of the volumes written, how many volumes are whole
    ("write:1:EIO", WRITE_ERR, 0),  # a header
    ("write:3:zero", WRITE_ERR, 0),  # a write of nothing is a full disk
    ("write:5:EIO", WRITE_ERR, 1),
    ("commit:1:EIO", WRITE_ERR, 0),
    ("commit:2:EIO", WRITE_ERR, 1),
    ("close:1:EIO", WRITE_ERR, 0),
    ("close:3:EIO", WRITE_ERR, 1),
    ("read:1:EIO", READ_ERR, 0),  # the image
    ("read:8:zero", READ_ERR, 1),  # the image shrunk while read
    ("read:6:EIO", READ_ERR, 0),  # the image beside the read-back
    # A read-back that fails, falls short or differs: the disk cannot be
    # trusted, and at the end of input there is no other.
    ("read:3:EIO", again(F_VOLS[0]), 0),
    ("read:7:zero", again(F_VOLS[0]), 0),
    ("read:9:EIO", again(F_VOLS[1]), 1),
    ("write:1:flip", again(F_VOLS[0]), 0),  # the header reached the disk changed
    ("write:2:flip", again(F_VOLS[0]), 0),  # a byte of the payload
    ("write:5:flip", again(F_VOLS[1]), 1),
]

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

# Disks that cannot take a volume: the run ends before anything is written
# to it.
FILL_REFUSED = [  # disk bytes, files on the disk, fault, message
    (14, {}, "", b"Error: no room on the disk for o\\F.STV\n"),
    (5013, {"KEEP": 5000}, "", b"Error: no room on the disk for o\\F.STV\n"),
    (100000, {}, "room:1:EIO", b"Error: cannot tell the room left for o\\F.STV\n"),
]


@unittest.skipUnless(WINDOWS and SPLITTER and "kolsplit_faults" in SPLITTER,
                     "the Windows test build of the splitter with faultwrap.cpp")
class WrappedSplitFaults(SplitCase):
    def setUp(self):
        super().setUp()
        self.path("F.ST").write_bytes(F_IMG)
        self.path("o").mkdir()

    def faulty(self, fault, stdin=b"", size="40014", disk=None, files={}):
        """The split of F.ST into o under fault, on a fresh disk with files
        on it; returns its status and output, having checked that the image
        is unchanged and that exactly the faults asked for were met (and no
        handle was left open)."""
        for f in self.path("o").iterdir():
            f.unlink()
        for name, n in files.items():
            (self.path("o") / name).write_bytes(b"o" * n)
        env = dict(os.environ, KOLDERN_FAULT=fault)
        if disk is not None:
            env["KOLDERN_DISK"] = str(disk)
        rc, out = self.run_prog(["F.ST", "o", size], stdin=stdin, env=env, program=SPLITTER)
        self.assertEqual(self.path("F.ST").read_bytes(), F_IMG)
        assert_met(self, fault)
        return rc, out

    def test_each_failure_ends_without_a_total(self):
        for fault, error, whole in SPLIT_FAILS:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual(out, screen(SPLIT_BANNER + split_dialogue(F_VOLS[:whole + 1], error=error)))
                self.assertEqual(rc, 1)
                self.check_volumes([self.path("o") / "F.STV"][:whole], F_IMG, [40000], complete=False)

    def test_partial_transfers_complete(self):
        for fault in SPLIT_SURVIVED:
            with self.subTest(fault):
                rc, out = self.faulty(fault)
                self.assertEqual((out, rc), (screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000)), 0))
                self.check_volumes([self.path("o") / n for n in ["F.STV", "F.ST0"]], F_IMG, [40000, 10000])

    def test_volume_changed_on_the_disk_is_written_again(self):
        # The read-back finds the changed byte; the volume is named, its
        # disk asked for again, and the second write makes a set that
        # merges back.
        for fault, bad in [("write:1:flip", 0), ("write:3:flip", 0), ("write:5:flip", 1)]:
            with self.subTest(fault):
                rc, out = self.faulty(fault, stdin=b"\n\n")
                dialogue = split_dialogue(F_VOLS, 50000)
                named = b"Volume file name: " + F_VOLS[bad] + b"\n"
                at = dialogue.index(named) + len(named)
                self.assertEqual(out, screen(SPLIT_BANNER + dialogue[:at] + again(F_VOLS[bad]) + dialogue[at - len(named):]))
                self.assertEqual(rc, 0)
                vols = [self.path("o") / n for n in ["F.STV", "F.ST0"]]
                self.check_volumes(vols, F_IMG, [40000, 10000])
                self.path("m").mkdir(exist_ok=True)
                self.assertEqual(self.merge(F_VOLS[0], b"m", 2), F_IMG)

    def test_each_volume_is_read_back_from_the_disk_before_the_next(self):
        # Standard error in the dialogue shows each call where it is made:
        # each volume written, committed and closed, then opened without
        # the system's cache and read in whole sectors (32768 bytes at a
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
                    "close", "open without buffering", sectors, "read of 16000", "read of 16000", "read of 8000",
                    sectors, "close")
            + b"\nInsert a disk for " + F_VOLS[1] + PROMPT + b"Volume file name: " + F_VOLS[1] + b"\n"
            + calls("write of 14", "read of 10000", "write of 10000", "commit", "close", "open without buffering",
                    sectors, "read of 10000", "close", "close")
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

    def test_disk_without_room(self):
        for disk, files, fault, error in FILL_REFUSED:
            with self.subTest(disk=disk, files=files, fault=fault):
                rc, out = self.faulty(fault, size="", disk=disk, files=files)
                self.assertEqual(out, screen(SPLIT_BANNER + error))
                self.assertEqual(rc, 1)


if __name__ == "__main__":
    unittest.main()
