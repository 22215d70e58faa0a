"""KOLSPLIT.TTP: what only the TOS splitter shows. The hook on its disk
calls (toshook.cpp, built into KOLSPLITH.TTP) changes a written byte on its
way to the disk, or fails a write or the close of a volume: each time the
volume is named, taken off the disk, asked for again and written anew, and
the set merges back into the image; on a floppy in drive A:, a spoilt copy
that GEMDOS's buffers still hold whole is found by the read-back all the
same, and the current directory there holds every volume named from it.
Then real floppies in drive A: of the
emulated ST, changed at each prompt through Hatari's command FIFO while the
program waits at the keyboard: Atari-format 720K disks filled by KOLSPLIT
with no size and merged back onto C:, and a set on PC-format disks
(mformat) merged onto C:.
"""

import os
import shutil
import subprocess
import time
import unittest

import atarifloppy
import atarihd
from harness import BANNER, PROGRAM, SPLITTER, TOS, Background, dialogue, screen
from stvset import LAST, volumes
from test_split import BAD_COPY, HEAD, PROMPT, SPLIT_BANNER, SPOILT, SplitCase, image, no_disk, split_dialogue

HOOKED = os.environ.get("KOLSPLIT_TOS_HOOKED")
F_IMG = image(50000, 7)
F_VOLS = [b"o\\F.STV", b"o\\F.ST0"]
F_LENGTHS = [40000, 10000]


@unittest.skipUnless(TOS and HOOKED, "the hook on the TOS splitter's disk calls (KOLSPLIT_TOS_HOOKED)")
class SpoiltWrites(SplitCase):
    def setUp(self):
        super().setUp()
        self.path("F.ST").write_bytes(F_IMG)
        self.path("o").mkdir()
        self.path("m").mkdir()

    def test_each_volume_named_and_written_again(self):
        # Volumes of 40014 bytes: F.STV is written in three calls (its
        # header, 30706 bytes, which end on a 2 KiB boundary of the volume,
        # and 9294), F.ST0 in two (header, 10000);
        # each is closed, opened again for the read-back and closed.
        cases = [  # the hook's orders, the volume refused (its index), why
            ("spoil=1", 0, BAD_COPY),
            ("spoil=3", 0, BAD_COPY),
            ("spoil=4", 1, BAD_COPY),
            ("spoil=5", 1, BAD_COPY),
            ("fail=2", 0, SPOILT),
            ("fail=4", 1, SPOILT),
            ("close=1", 0, SPOILT),
            ("close=3", 1, SPOILT),
        ]
        full = split_dialogue(F_VOLS, 50000)
        for orders, bad, why in cases:
            with self.subTest(orders=orders):
                for p in self.path("o").iterdir():
                    p.unlink()
                self.path("TOSHOOK.TXT").write_bytes(orders.encode())
                rc, out = self.run_prog(["F.ST", "o", "40014"], b"\r\n" * 3, program=HOOKED)
                name = F_VOLS[bad]
                again = name + why + b"\nInsert a disk for " + name + PROMPT
                want = (split_dialogue(F_VOLS[:bad + 1]) + again
                        + full[full.index(b"Volume file name: " + name):])
                self.assertEqual((rc, out, self.stderr), (0, screen(SPLIT_BANNER + want), b""))
                self.assertEqual(self.path("F.ST").read_bytes(), F_IMG)
                paths = [self.path("o") / os.fsdecode(n.split(b"\\")[-1]) for n in F_VOLS]
                self.assertEqual(sorted(p.name for p in self.path("o").iterdir()), sorted(p.name for p in paths))
                self.assertEqual(self.check_volumes(paths, F_IMG, F_LENGTHS), 50000)
                self.assertEqual(self.merge(F_VOLS[0], b"m", 2), F_IMG)

    def test_without_orders_nothing_is_refused(self):
        rc, out = self.run_prog(["F.ST", "o", "40014"], b"\r\n" * 3, program=HOOKED)
        self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(F_VOLS, 50000))))


@unittest.skipUnless(TOS and HOOKED, "the hook on the TOS splitter's disk calls (KOLSPLIT_TOS_HOOKED)")
class ReadBackFromTheFloppy(SplitCase):
    """The read-back asks the disk, not GEMDOS's buffers: a volume of 114
    bytes lies in one sector, which GEMDOS keeps in a buffer after the close
    has written it out; the hook spoils that write on its way to the floppy
    (disk=N), and only a read-back from the disk itself finds it."""

    IMG = image(300, 11)
    VOLS = [b"A:\\F.STV", b"A:\\F.ST0", b"A:\\F.ST1"]

    def test_volume_spoilt_on_the_floppy_is_named_and_written_again(self):
        full = split_dialogue(self.VOLS, len(self.IMG))
        for bad in range(3):
            with self.subTest(volume=bad):
                disk = self.aside("one%d.st" % bad)
                with open(disk, "wb") as f:
                    f.write(atarifloppy.make(0x4B4F20 + bad))
                self.path("TOSHOOK.TXT").write_bytes(b"disk=%d" % (bad + 1))
                self.path("F.ST").write_bytes(self.IMG)
                rc, out = self.run_prog(["F.ST", "A:\\", "114"], b"\r\n" * 4, program=HOOKED,
                                        env=dict(os.environ, TOSRUN_FLOPPY=disk))
                name = self.VOLS[bad]
                again = name + BAD_COPY + b"\nInsert a disk for " + name + PROMPT
                want = (split_dialogue(self.VOLS[:bad + 1]) + again
                        + full[full.index(b"Volume file name: " + name):])
                self.assertEqual((rc, out, self.stderr), (0, screen(SPLIT_BANNER + want), b""))
                with open(disk, "rb") as f:
                    data = f.read()
                self.assertEqual(sorted(atarifloppy.names(data)), ["F.ST0", "F.ST1", "F.STV"])
                files = [atarifloppy.read(data, n) for n in ("F.STV", "F.ST0", "F.ST1")]
                for k, v in enumerate(files):
                    self.assertEqual(HEAD.unpack(v[:HEAD.size]), (b".STV", k | (LAST if k == 2 else 0), 100 * k, 100))
                self.assertEqual(b"".join(v[HEAD.size:] for v in files), self.IMG)


def mtools(tool):
    """The path of an mtools program; the test skips without it, and fails in CI."""
    path = shutil.which(tool)
    if not path:
        if CI:
            raise AssertionError("mtools is missing (.ci/run installs it)")
        raise unittest.SkipTest("mtools is missing (Debian: apt-get install mtools)")
    return path


@unittest.skipUnless(TOS, "drive A: of an emulated ST")
class FloppyDirectory(SplitCase):
    def test_folder_of_the_floppy_as_the_destination(self):
        # TOS's own drives give no attribute of a folder to Fattrib: the
        # folder is found as a directory entry. Then KOLDERN merges the
        # volumes from that folder onto C:.
        img = image(300, 17)
        self.path("F.ST").write_bytes(img)
        self.path("m").mkdir()
        menv = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        cases = [  # the destination given, the volumes' folder as named
            (b"A:\\SUB", b"A:\\SUB\\"),
            (b"A:\\SUB\\", b"A:\\SUB\\"),
            (b"A:SUB", b"A:SUB\\"),
            (b"A:\\S*", None),
            (b"A:\\NONE", None),
        ]
        for k, (dest, folder) in enumerate(cases):
            with self.subTest(dest=dest):
                disk = self.aside("dest%d.st" % k)
                with open(disk, "wb") as f:
                    f.write(atarifloppy.make(0x4B4F40 + k))
                subprocess.run([mtools("mmd"), "-i", disk, "::SUB"], check=True, env=menv)
                env = dict(os.environ, TOSRUN_FLOPPY=disk)
                rc, out = self.run_prog(["C:\\F.ST", os.fsdecode(dest), "114"], b"\r\n" * 4, program=SPLITTER,
                                        env=env)
                if folder is None:
                    self.assertEqual((rc, out), (1, screen(SPLIT_BANNER + b"Error: no such directory: " + dest + b"\n")))
                    continue
                vols = [folder + b"F.ST" + x for x in (b"V", b"0", b"1")]
                self.assertEqual((rc, out), (0, screen(SPLIT_BANNER + split_dialogue(vols, len(img)))))
                rc, out = self.run_prog([os.fsdecode(vols[0]), "m"], b"\r\n" * 4, env=env)
                self.assertEqual((rc, out), (0, screen(BANNER + dialogue(b"m\\F.ST", vols[1:], len(img)))))
                self.assertEqual(self.path("m/F.ST").read_bytes(), img)

    def test_volumes_stay_in_the_current_directory_of_the_floppy(self):
        # Each read-back makes GEMDOS log the floppy in anew, which takes
        # the program's current directory there back to the root: volumes
        # named from A:\\SUB must all land in A:\\SUB all the same.
        img = image(300, 13)
        self.path("F.ST").write_bytes(img)
        disk = self.aside("sub.st")
        with open(disk, "wb") as f:
            f.write(atarifloppy.make(0x4B4F30))
        menv = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run([mtools("mmd"), "-i", disk, "::SUB"], check=True, env=menv)
        vols = [b"F.STV", b"F.ST0", b"F.ST1"]
        rc, out = self.run_prog(["C:\\F.ST", "", "114"], b"\r\n" * 4, program=SPLITTER,
                                env=dict(os.environ, TOSRUN_FLOPPY=disk, TOSRUN_DIR="A:\\SUB"))
        self.assertEqual((rc, out, self.stderr), (0, screen(SPLIT_BANNER + split_dialogue(vols, len(img))), b""))
        listing = subprocess.run([mtools("mdir"), "-b", "-i", disk, "::SUB", "::"], env=menv, capture_output=True,
                                 check=True).stdout.split()
        self.assertEqual(sorted(listing), sorted([b"::/SUB/"] + [b"::/SUB/" + v for v in vols]))
        got = b""
        for k, v in enumerate(vols):
            data = subprocess.run([mtools("mtype"), "-i", disk, "::SUB/" + v.decode()], env=menv,
                                  capture_output=True, check=True).stdout
            self.assertEqual(HEAD.unpack(data[:HEAD.size]), (b".STV", k | (LAST if k == 2 else 0), 100 * k, 100))
            got += data[HEAD.size:]
        self.assertEqual(got, img)


@unittest.skipUnless(TOS, "a hard disk of an emulated ST")
class HardDisk(SplitCase):
    """Drive C: a FAT16 partition on an ACSI hard disk, EmuTOS's own. The
    splitter counts a hard disk's room once, and keeps it less what it
    writes there while a volume surely fits; where the kept figure is short,
    it counts again, and a refusal names the room there is."""

    def test_room_kept_and_counted_again_where_short(self):
        mtools("mformat")
        disk = self.aside("hd.img")
        atarihd.make(disk, {}, sectors=16384, cluster=1)
        room = 256000  # two volumes of 100K and 50 KiB more
        img = image(350000, 19)
        filler = atarihd.free(disk) - room - (len(img) + 511) // 512 * 512  # clusters of 512 bytes
        atarihd.make(disk, {"FILLER": b"f" * filler, "F.ST": img}, sectors=16384, cluster=1)
        self.assertEqual(atarihd.free(disk), room)
        vols = [b"C:\\F.STV", b"C:\\F.ST0", b"C:\\F.ST1"]
        rc, out = self.run_prog(["C:\\F.ST", "C:\\", "100K"], b"\r\n" * 2, program=SPLITTER,
                                env=dict(os.environ, TOSRUN_ACSI=disk))
        free = room - 2 * 102400
        refusal = b"no room on this disk for C:\\F.ST1: %d bytes free, 102400 needed\n" % free
        self.assertEqual((rc, out), (1, screen(SPLIT_BANNER + split_dialogue(vols[:2]) + b"\nInsert a disk for "
                                               + vols[2] + PROMPT + refusal + b"\nInsert a disk for " + vols[2]
                                               + PROMPT + no_disk(vols[2]))))
        self.assertEqual(atarihd.free(disk), free)
        self.assertEqual(atarihd.names(disk), ["F.ST", "F.ST0", "F.STV", "FILLER"])
        got = [atarihd.read(disk, n) for n in ("F.STV", "F.ST0")]
        self.assertEqual([HEAD.unpack(v[:HEAD.size]) for v in got],
                         [(b".STV", 0, 0, 102386), (b".STV", 1, 102386, 102386)])
        self.assertEqual(got[0][HEAD.size:] + got[1][HEAD.size:], img[:2 * 102386])


DEMO = image(737280, 5)  # a 720K floppy's image
CI = os.environ.get("CI") == "true"
SLOW = 90  # seconds for a run that writes or reads a whole floppy (35 s of the ST's, and more for a read-back)


@unittest.skipUnless(TOS, "drive A: of an emulated ST")
class Floppies(SplitCase):
    def setUp(self):
        super().setUp()
        self.fifo = self.aside("hatari.fifo")

    def disk(self, name, data):
        path = self.aside(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def start(self, program, args, first):
        env = dict(os.environ, TOSRUN_FLOPPY=first, TOSRUN_FIFO=self.fifo, TOSRUN_TIMEOUT=str(3 * SLOW))
        return Background(self, args, program=program, env=env, stdin=subprocess.DEVNULL)

    def change(self, disk):
        """The disk in A: changed, then RETURN typed at the prompt. Hatari
        takes the old disk out and the new one in over some 20 of the ST's
        frames (0.4 s), so that TOS sees the change; the key comes well
        after that even at the ST's own speed (fast-forward is some ten
        times faster)."""
        self.send("hatari-option --disk-a %s\n" % disk)
        time.sleep(2)
        self.send("hatari-event keypress 28\n")

    def send(self, commands):
        """Commands to Hatari, through the FIFO it made (never a file made
        in its place, where Hatari has ended)."""
        fd = os.open(self.fifo, os.O_WRONLY)
        try:
            os.write(fd, commands.encode())
        finally:
            os.close(fd)

    def test_ctrl_c_at_a_disk_prompt_ends_the_run(self):
        # TOS ends a program that reads Ctrl-C from the console with status
        # -32 (its low byte, 224, is what Hatari passes on); the volume
        # written before the prompt stays whole, and no other is begun.
        img = image(300, 3)
        self.path("F.ST").write_bytes(img)
        disk = self.disk("ctrlc.st", atarifloppy.make(0x4B4F03))
        bg = self.start(SPLITTER, ["F.ST", "A:\\", "114"], disk)
        shown = screen(SPLIT_BANNER + split_dialogue([b"A:\\F.STV"]) + b"\nInsert a disk for A:\\F.ST0" + PROMPT)
        bg.expect(shown, SLOW)
        # Control held over a C, in one write: Hatari ends soon after, and
        # takes its FIFO away.
        self.send("hatari-event keydown 29\nhatari-event keypress 46\nhatari-event keyup 29\n")
        self.assertEqual(bg.wait(SLOW), (224, shown))
        with open(disk, "rb") as f:
            data = f.read()
        self.assertEqual(atarifloppy.names(data), ["F.STV"])
        first = atarifloppy.read(data, "F.STV")
        self.assertEqual((HEAD.unpack(first[:HEAD.size]), first[HEAD.size:]), ((b".STV", 0, 0, 100), img[:100]))

    def test_split_filling_each_floppy_then_merged_back(self):
        self.path("DEMO.ST").write_bytes(DEMO)
        # Names that Hatari takes for no pair of drives A: and B:.
        disks = [self.disk("first.st", atarifloppy.make(0x4B4F01)), self.disk("second.st", atarifloppy.make(0x4B4F02))]
        vols = [b"A:\\DEMO.STV", b"A:\\DEMO.ST0"]
        bg = self.start(SPLITTER, ["DEMO.ST", "A:\\"], disks[0])
        bg.expect(screen(SPLIT_BANNER + split_dialogue(vols[:1]) + b"\nInsert a disk for " + vols[1] + PROMPT), SLOW)
        self.change(disks[1])
        self.assertEqual(bg.wait(SLOW), (0, screen(SPLIT_BANNER + split_dialogue(vols, len(DEMO)))))
        # Each disk filled: the first volume takes all its room.
        first, second = (atarifloppy.read(open(d, "rb").read(), n) for d, n in zip(disks, ["DEMO.STV", "DEMO.ST0"]))
        per = atarifloppy.ROOM - HEAD.size
        self.assertEqual(len(first), atarifloppy.ROOM)
        self.assertEqual(HEAD.unpack(first[:HEAD.size]), (b".STV", 0, 0, per))
        self.assertEqual(HEAD.unpack(second[:HEAD.size]), (b".STV", 1 | LAST, per, len(DEMO) - per))
        self.assertEqual(first[HEAD.size:] + second[HEAD.size:], DEMO)
        for d in disks:
            self.assertEqual(len(atarifloppy.names(open(d, "rb").read())), 1, d)

        # KOLDERN back from the two disks onto C:.
        self.path("DEMO.ST").unlink()
        self.path("m").mkdir()
        bg = self.start(PROGRAM, ["A:\\DEMO.STV", "m"], disks[0])
        bg.expect(screen(BANNER + dialogue(b"m\\DEMO.ST", [b"A:\\DEMO.ST0"])), SLOW)
        self.change(disks[1])
        self.assertEqual(bg.wait(SLOW), (0, screen(BANNER + dialogue(b"m\\DEMO.ST", [b"A:\\DEMO.ST0"], len(DEMO)))))
        self.assertEqual(self.path("m/DEMO.ST").read_bytes(), DEMO)

    def test_set_on_pc_floppies_merged_onto_c(self):
        mformat, mcopy = shutil.which("mformat"), shutil.which("mcopy")
        if not (mformat and mcopy):
            if CI:
                self.fail("mtools is missing (.ci/run installs it)")
            self.skipTest("mtools is missing (Debian: apt-get install mtools)")
        payloads = [DEMO[:400000], DEMO[400000:]]
        disks = []
        for k, vol in enumerate(volumes(payloads)):
            disk = self.aside("pcdisk%d.st" % (k + 1))  # Hatari knows a raw image by .st
            subprocess.run([mformat, "-i", disk, "-C", "-f", "720", "-N", "%08x" % (0x4B4F10 + k), "::"], check=True,
                           env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            src = self.aside("vol%d" % k)
            with open(src, "wb") as f:
                f.write(vol)
            subprocess.run([mcopy, "-i", disk, src, "::PC.ST" + ("V" if k == 0 else str(k - 1))], check=True,
                           env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            disks.append(disk)
        bg = self.start(PROGRAM, ["A:\\PC.STV", ""], disks[0])
        bg.expect(screen(BANNER + dialogue(b"PC.ST", [b"A:\\PC.ST0"])), SLOW)
        self.change(disks[1])
        self.assertEqual(bg.wait(SLOW), (0, screen(BANNER + dialogue(b"PC.ST", [b"A:\\PC.ST0"], len(DEMO)))))
        self.assertEqual(self.path("PC.ST").read_bytes(), DEMO)


if __name__ == "__main__":
    unittest.main()
