"""The splitter on real file systems of this Linux host.

FAT floppy images served by fusefat (this kernel may have no vfat), filled
one after the other with the disk changed at every prompt; a FUSE file
system that changes one written byte behind the kernel's page cache, which
only a read-back that goes past the cache can see; a FUSE file system that
folds case and gives each spelling of a name an inode number of its own, on
which a volume's name or the merged image's can be the file being read; and
a set past 4 GiB with a volume past 2 GiB. The mounts live in a mount
namespace of the test's own: whatever happens to the test, they go with the
processes in it, and nothing is mounted where the rest of the system sees
it.
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from harness import (BANNER, PROGRAM, SPLITTER, Background, FifoPeer, ScratchCase, deadline, dialogue, kill,
                     past_deadline, run, start)
from stvset import HEADER, LAST, names, volumes, write_set
from tether import tied

SPLIT_BANNER = b"KOLSPLIT - Split .ST file into .STV volumes\nVersion 1.00\n\n"
PROMPT = b"Press ENTER when ready..."
# In CI every tool below is installed by .ci/run, so a missing one is a
# broken setup, not a reason to skip.
CI = os.environ.get("CI") == "true"
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's python3-fusepy is for
HERE = Path(__file__).resolve().parent


def tool(name):
    """The path of a program, looked for also where root's tools live."""
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def require(case, tools):
    """Skips the test when one of the tools, (program, Debian package)
    pairs, is missing; fails it instead in CI. Returns their paths."""
    missing = [(name, package) for name, package in tools if not tool(name)]
    if missing:
        text = ", ".join("%s (Debian: %s)" % m for m in missing) + " not installed"
        if CI:
            case.fail(text + ", though .ci/run installs it")
        case.skipTest(text)
    return {name: tool(name) for name, _ in tools}


def require_mounting(case):
    """Skips the test unless it may mount FUSE file systems."""
    if os.geteuid() != 0:
        case.skipTest("needs root, to mount file systems in a mount namespace of its own")
    if not os.path.exists("/dev/fuse"):
        case.skipTest("no /dev/fuse: this kernel or container serves no FUSE file system")


def require_fusepy(case):
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        reason = "no %s for python3-fusepy" % SYSTEM_PYTHON
    else:
        rc, _, err = run([SYSTEM_PYTHON, "-c", "try:\n import fusepy\nexcept ImportError:\n import fuse"],
                         stdin=None)
        if rc == 0:
            return
        last = (err.decode(errors="replace").strip().splitlines() or ["no message"])[-1]
        reason = "%s cannot import fusepy (Debian: python3-fusepy): %s" % (SYSTEM_PYTHON, last)
    if CI:
        case.fail(reason + ", though .ci/run installs it")
    case.skipTest(reason)


def image_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def at_prompt(case, bg, expected, timeout):
    """Waits for the program to ask for the disk that ends expected, what it
    should have printed so far, or to end, and compares what it printed. A
    program that asks for another disk, or asks too soon, fails at once."""
    prompts = expected.count(PROMPT)
    with bg.changed:
        if not bg.changed.wait_for(lambda: bg.ended or bg.seen.endswith(PROMPT) and bg.seen.count(PROMPT) >= prompts,
                                   timeout):
            raise past_deadline("no prompt %d after %gs, only %r" % (prompts, timeout, bg.seen))
        case.assertEqual(bg.seen, expected)


def decode(volume):
    """The header fields of a volume's bytes: id, vcnt, cont, len."""
    return HEADER.unpack_from(volume)


class Namespace:
    """A mount namespace of the test's own, held open by a process that
    sleeps in it; commands run in it through nsenter. Its cleanup ends the
    holder: the mounts that are left then go with the namespace, once the
    programs in it (all the test's) have ended too."""

    def __init__(self, case):
        tools = require(case, [("unshare", "util-linux"), ("nsenter", "util-linux"), ("umount", "mount")])
        self.nsenter, self.umount_cmd = tools["nsenter"], tools["umount"]
        self.holder = start([tools["unshare"], "--mount", "--propagation", "private", "sleep", "infinity"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        case.addCleanup(self.close)
        mine = os.readlink("/proc/self/ns/mnt")
        end = time.monotonic() + deadline()
        while True:
            if self.holder.poll() is not None:
                case.skipTest("cannot make a mount namespace: %s" % self.holder.stderr.read().decode().strip())
            try:
                if os.readlink("/proc/%d/ns/mnt" % self.holder.pid) != mine:
                    break
            except OSError:
                pass
            if time.monotonic() > end:
                raise past_deadline("unshare made no mount namespace in %gs" % deadline())
            time.sleep(0.01)

    def prefix(self, cwd):
        """The command line's start that runs a program in the namespace, in
        cwd. The directory is entered from inside: nsenter's --wd would open
        it before entering, in this namespace, where nothing is mounted."""
        return [self.nsenter, "--target", str(self.holder.pid), "--mount", "--", "/bin/sh", "-c",
                'cd "$1" && shift && exec "$@"', "sh", str(cwd)]

    def mounted(self, point):
        """The file system type mounted at point, or None."""
        try:
            with open("/proc/%d/mountinfo" % self.holder.pid) as f:
                for line in f:
                    fields = line.split()
                    if fields[4] == str(point):
                        return fields[fields.index("-") + 1]
        except OSError:
            pass  # the holder has gone, and the namespace with it
        return None

    def close(self):
        if self.holder.poll() is None:
            kill(self.holder)
        self.holder.wait()
        self.holder.stderr.close()


def settle(cmd):
    """Runs cmd for a cleanup: also after a deadline was missed, when the
    harness starts nothing more, and never waiting past a deadline."""
    try:
        subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=deadline(), preexec_fn=tied())
    except subprocess.TimeoutExpired:
        pass


class Mount:
    """A FUSE daemon in the foreground, serving at point in the namespace;
    unmount() ends it. Its cleanup detaches what is still mounted and kills
    the daemon, so that a failing test leaves nothing behind."""

    def __init__(self, case, ns, cmd, point, kind, log):
        self.case, self.ns, self.point, self.log = case, ns, point, log
        with open(log, "ab") as out:
            self.daemon = start(ns.prefix(case.dir) + cmd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        case.addCleanup(self.close)
        end = time.monotonic() + deadline()
        while ns.mounted(point) != kind:
            if self.daemon.poll() is not None:
                case.fail("%s ended with status %d before it mounted: %s"
                          % (cmd[0], self.daemon.returncode, self.output()))
            if time.monotonic() > end:
                raise past_deadline("nothing of type %s at %s after %gs: %s" % (kind, point, deadline(),
                                                                               self.output()))
            time.sleep(0.01)

    def output(self):
        return Path(self.log).read_bytes().decode(errors="replace")

    def unmount(self):
        """Unmounts, which fails while a file on it is open, and waits for
        the daemon to write back and end."""
        rc, out, err = run(self.ns.prefix("/") + [self.ns.umount_cmd, str(self.point)], stdin=None)
        self.case.assertEqual(rc, 0, "the unmount failed (a file still open?): %r" % (out + err))
        try:
            status = self.daemon.wait(deadline())
        except subprocess.TimeoutExpired:
            raise past_deadline("the FUSE daemon still runs %gs after the unmount: %s"
                                % (deadline(), self.output())) from None
        self.case.assertEqual(status, 0, "the FUSE daemon ended badly: %s" % self.output())

    def close(self):
        if self.daemon.poll() is None:
            if self.ns.mounted(self.point):
                settle(self.ns.prefix("/") + [self.ns.umount_cmd, "--lazy", str(self.point)])
            kill(self.daemon)
        self.daemon.wait()


def boot_sector(img):
    """Bytes per cluster and the bytes of all clusters of a FAT12 image."""
    bps, spc, reserved, fats, roots, total, _, spf = struct.unpack_from("<HBHBHHBH", img, 11)
    total = total or struct.unpack_from("<I", img, 32)[0]
    data = total - reserved - fats * spf - -(-roots * 32 // bps)
    cluster = spc * bps
    return cluster, data // spc * cluster


# Formats of mformat: fusefat tells the room left on every one of them but
# those of one sector a cluster (1.44M), where it says there is none.
FLOPPIES = {"360K": "360", "720K": "720", "2.88M": "2880"}


class FillingFloppies(ScratchCase):
    """kolsplit IMAGE DIR with no size fills the disk in the drive, then asks
    for the next one: each disk a FAT12 floppy image that fusefat serves at
    the same mount point, changed at each prompt as a user would change it."""

    def test_every_disk_filled(self):
        self.assertTrue(SPLITTER, "KOLSPLIT names no splitter")
        require_mounting(self)
        t = require(self, [("mformat", "mtools"), ("mcopy", "mtools"), ("fsck.fat", "dosfstools"),
                           ("fusefat", "fusefat")])
        ns = Namespace(self)
        cases = [["360K"] * 3, ["720K"] * 3, ["2.88M"] * 2, ["2.88M", "360K", "720K"]]
        for k, disks in enumerate(cases):
            with self.subTest(disks=disks):
                self.fill(ns, t, self.dir / ("set%d" % k), disks, seed=k)

    def fill(self, ns, t, work, disks, seed):
        work.mkdir()
        drive = work / "a"
        drive.mkdir()
        floppies, sizes = [], []
        for i, fmt in enumerate(disks):
            img = work / ("disk%d.img" % i)
            rc, out, err = run([t["mformat"], "-C", "-i", str(img), "-f", FLOPPIES[fmt], "::"], stdin=None)
            self.assertEqual(rc, 0, out + err)
            floppies.append(img)
            sizes.append(boot_sector(img.read_bytes()))
        # All but the last disk full, the last one half full.
        n = sum(room - HEADER.size for _, room in sizes[:-1]) + sizes[-1][1] // 2
        image = image_bytes(n, seed)
        (work / "F.IMG").write_bytes(image)
        vols = [b"a/" + v for v in names(b"F.STV", len(disks))]

        log = work / "fusefat.log"
        drive_in = Mount(self, ns, [t["fusefat"], "-f", "-o", "rw+", str(floppies[0]), str(drive)], drive,
                         "fuse.fusefat", log)
        bg = Background(self, ["F.IMG", "a"], prefix=ns.prefix(work), program=SPLITTER)
        expected = SPLIT_BANNER
        for i, name in enumerate(vols):
            if i:
                expected += b"\nInsert a disk for " + name + b"\n" + PROMPT
                at_prompt(self, bg, expected, deadline(10))
                # The disk comes out: the volume must be closed by now.
                drive_in.unmount()
                drive_in = Mount(self, ns, [t["fusefat"], "-f", "-o", "rw+", str(floppies[i]), str(drive)],
                                 drive, "fuse.fusefat", log)
                bg.send(b"\n")
            expected += b"Volume file name: " + name + b"\n"
        expected += b"\nVolumes = %d\nTotal bytes = %d\n\n" % (len(vols), n)
        status, out = bg.wait(deadline(10))
        self.assertEqual(out, expected)
        self.assertEqual(status, 0)
        drive_in.unmount()

        back = work / "back"
        back.mkdir()
        offset = 0
        for i, (img, (cluster, room), name) in enumerate(zip(floppies, sizes, vols)):
            # Clean: its version and the summary, and not a word more.
            rc, out, err = run([t["fsck.fat"], "-n", str(img)], stdin=None)
            lines = (out + err).decode(errors="replace").splitlines()
            said = [ln for ln in lines if not re.match(r"fsck\.fat \d|.*: 1 files, \d+/\d+ clusters$", ln)]
            self.assertEqual((rc, said), (0, []), "fsck.fat -n %s: %r" % (img.name, out + err))
            vol = os.fsdecode(name[2:])
            rc, out, err = run([t["mcopy"], "-n", "-i", str(img), "::" + vol, str(back / vol)], stdin=None)
            self.assertEqual(rc, 0, out + err)
            data = (back / vol).read_bytes()
            last = i == len(vols) - 1
            self.assertEqual(decode(data), (b".STV", i | (LAST if last else 0), offset, len(data) - HEADER.size))
            if not last:
                self.assertGreater(len(data), room - cluster,
                                   "%s leaves a cluster or more of %d bytes free on its disk" % (vol, room))
            offset += len(data) - HEADER.size
        self.assertEqual(offset, n)
        rc, out, err = run([PROGRAM, str(back / "F.STV"), str(back)], stdin=None)
        self.assertEqual(rc, 0, out)
        self.assertEqual((back / "F.ST").read_bytes(), image)


class ReadBack(ScratchCase):
    """Each volume is read back from the disk, not from what the system
    cached of the writes. The file system here changes one byte of one
    write while the kernel keeps the written pages across opens, so only a
    read that reaches the file system sees the change."""

    def test_changed_byte_seen_and_volume_written_again(self):
        self.assertTrue(SPLITTER, "KOLSPLIT names no splitter")
        require_mounting(self)
        require_fusepy(self)
        ns = Namespace(self)
        # Volumes of 40000 bytes: a header written on its own, then writes
        # of 32000 and 7986 bytes (20028 in the last volume, C.ST1), from
        # byte 14 on. Pages of 4096 bytes that one write fills are held as
        # written; the header's page takes two writes and is read again
        # from the file system whatever the cache keeps.
        cases = [  # the volume, the byte of its file that is changed
            ("C.STV", 2),  # the identifier
            ("C.ST1", 12),  # the last volume's payload length
            ("C.ST0", 4096 + 904),  # a page of the first write of the payload
            ("C.STV", 8 * 4096 + 100),  # a page of the second write
            ("C.ST1", 3 * 4096 + 7),  # a page of the last volume's one write
        ]
        size, n = 40000, 100000
        image = image_bytes(n, 7)
        self.path("C.IMG").write_bytes(image)
        for k, (victim, at) in enumerate(cases):
            with self.subTest(volume=victim, byte=at):
                work = self.dir / ("case%d" % k)
                (work / "files").mkdir(parents=True)
                (work / "mnt").mkdir()
                note = work / "changed.txt"
                fs = Mount(self, ns, [SYSTEM_PYTHON, str(HERE / "corruptfs.py"), str(work / "files"),
                                      str(work / "mnt"), victim, str(at), str(note)],
                           work / "mnt", "fuse", work / "corruptfs.log")
                bg = Background(self, ["C.IMG", "case%d/mnt" % k, str(size)], prefix=ns.prefix(self.dir),
                                program=SPLITTER)
                expected = SPLIT_BANNER
                for i, vol in enumerate(names(b"C.STV", 3)):
                    name = b"case%d/mnt/" % k + vol
                    if i:
                        expected += b"\nInsert a disk for " + name + b"\n" + PROMPT
                        at_prompt(self, bg, expected, deadline(2))
                        bg.send(b"\n")
                    expected += b"Volume file name: " + name + b"\n"
                    if vol == victim.encode():
                        # Named, taken off the disk, then asked for again:
                        # written anew, it is whole.
                        expected += name + b" did not read back as written\n"
                        expected += b"\nInsert a disk for " + name + b"\n" + PROMPT
                        at_prompt(self, bg, expected, deadline(2))
                        self.assertFalse((work / "files" / victim).exists(), "the bad copy is still on the disk")
                        bg.send(b"\n")
                        expected += b"Volume file name: " + name + b"\n"
                expected += b"\nVolumes = 3\nTotal bytes = %d\n\n" % n
                status, out = bg.wait(deadline(2))
                self.assertEqual(out, expected)
                self.assertEqual(status, 0)
                fs.unmount()
                self.assertTrue(note.exists(), "the file system changed no byte")
                rc, out, err = run([PROGRAM, str(work / "files/C.STV"), str(work)], stdin=None)
                self.assertEqual(rc, 0, out)
                self.assertEqual((work / "C.ST").read_bytes(), image)


# Run in the mount namespace, in foldfs's top directory: one file written
# under one spelling, then looked at, read, written and removed under others.
FOLD_PROBE = r"""
import json, os, sys
data = bytes(range(256)) * 40
os.mkdir("Probe")
with open("Probe/Mixed.Bin", "wb") as f:
    f.write(data)
out = {"listed": os.listdir("Probe"), "backing": os.listdir(sys.argv[1] + "/Probe")}
for name in ("Probe/Mixed.Bin", "probe/mixed.bin", "PROBE/MIXED.BIN", "Probe/Mixed.Bin"):
    with open(name, "rb") as f:
        out.setdefault("ino", []).append(os.stat(name).st_ino)
        out.setdefault("same", []).append(f.read() == data)
out["near"] = os.path.exists("Probe/Mixed.Bi") or os.path.exists("Probe/Mixed.Bim")
with open("probe/MIXED.bin", "r+b") as f:
    f.write(b"Z")
with open("Probe/Mixed.Bin", "rb") as f:
    out["written"] = f.read(2).decode()
os.unlink("PROBE/mixed.BIN")
out["unlinked"] = os.listdir(sys.argv[1] + "/Probe")
os.rmdir("pROBE")
print(json.dumps(out))
"""


class CaseFolding(ScratchCase):
    """A file system that folds case and gives each spelling of a name an
    inode number of its own, as fusefat does: there a volume's name, or the
    merged image's, can be the very file being read while stat shows two
    files. Only its size and bytes tell it."""

    def setUp(self):
        super().setUp()
        self.assertTrue(SPLITTER, "KOLSPLIT names no splitter")
        require_mounting(self)
        require_fusepy(self)
        self.ns = Namespace(self)
        self.files, self.mnt = self.dir / "files", self.dir / "mnt"
        self.files.mkdir()
        self.mnt.mkdir()
        self.fs = Mount(self, self.ns, [SYSTEM_PYTHON, str(HERE / "foldfs.py"), str(self.files), str(self.mnt)],
                        self.mnt, "fuse", self.dir / "foldfs.log")
        # A foldfs that did not fold, or gave two spellings one inode
        # number, would let the refusals below pass for another reason.
        rc, out, err = run(self.ns.prefix(self.mnt) + [sys.executable, "-c", FOLD_PROBE, str(self.files)],
                           stdin=None)
        self.assertEqual(rc, 0, out + err)
        probe = json.loads(out)
        self.assertEqual(probe["listed"], ["Mixed.Bin"], "a new file keeps its spelling")
        self.assertEqual(probe["backing"], ["Mixed.Bin"])
        self.assertEqual(probe["same"], [True] * 4, "every spelling reads the one file")
        ino = probe["ino"]
        self.assertEqual(ino[0], ino[3], "one spelling, one inode number: %r" % ino)
        self.assertEqual(len(set(ino)), 3, "each spelling an inode number of its own: %r" % ino)
        self.assertFalse(probe["near"], "a name that differs by more than case matched")
        self.assertEqual(probe["written"], "Z\x01", "a write under one spelling is read under another")
        self.assertEqual(probe["unlinked"], [])

    def prog(self, args, expected, status, cwd, stdin=b"", program=None):
        """Runs a program in cwd on the mount, compares its output and status."""
        self.assertRun(args, expected, status, stdin=stdin, prefix=self.ns.prefix(self.mnt / cwd),
                       program=program)

    def test_volume_name_that_is_the_image_refused(self):
        cases = [  # the image, the destination, its bytes, the volume name that is the image
            ("A/game.st1", "A", 100000, b"A/game.ST1"),  # the third of three volumes
            ("A/game.stv", "A", 30000, b"A/game.STV"),  # the first and only one
            ("A/Game.st0", "a", 100000, b"a/Game.ST0"),  # the second, through the directory folded too
        ]
        for k, (img, dest, n, volume) in enumerate(cases):
            with self.subTest(image=img, dest=dest):
                work = "case%d" % k
                (self.files / work / "A").mkdir(parents=True)
                image = image_bytes(n, k)
                (self.files / work / img).write_bytes(image)
                self.prog([img, dest, "40K"], SPLIT_BANNER + b"Error: volume is the image file: " + volume + b"\n",
                          1, work, program=SPLITTER)
                # Refused before the first write: no volume made, the image whole.
                self.assertEqual(os.listdir(self.files / work / "A"), [img[2:]])
                self.assertEqual((self.files / work / img).read_bytes(), image)
        self.fs.unmount()

    def test_output_name_that_is_the_first_volume_refused(self):
        cases = [  # the first volume, the destination, the output name
            ("B/game.st", "B", b"B/game.ST"),
            ("B/Game.St", "b", b"b/Game.ST"),  # through the directory folded too
        ]
        for k, (first, dest, output) in enumerate(cases):
            with self.subTest(first=first, dest=dest):
                work = "case%d" % k
                (self.files / work / "B").mkdir(parents=True)
                vols = volumes([image_bytes(3000, k), image_bytes(2000, k + 10)])
                paths = write_set(self.files / work / "B", first[2:], vols)
                self.prog([first, dest], BANNER + dialogue(output, error=b"Error: output file is the first volume: "
                                                           + output + b"\n"), 1, work)
                self.assertEqual([p.read_bytes() for p in paths], vols)
                self.assertEqual(sorted(os.listdir(self.files / work / "B")), sorted(p.name for p in paths))
        self.fs.unmount()

    def test_other_names_split_and_merge_back(self):
        # The control: on the same file system, a set whose names are not
        # the image's splits and merges back, and a file that only folds to
        # a volume's or the output's name, with other bytes, is replaced in
        # place.
        (self.files / "A").mkdir()
        (self.files / "B").mkdir()
        n = 100000
        image = image_bytes(n, 20)
        (self.files / "A/disk.img").write_bytes(image)
        # An older file under the second volume's name, in another case, of
        # the image's size but other bytes; an older image of the first
        # volume's size under the output's.
        (self.files / "A/DISK.st0").write_bytes(image_bytes(n, 21))
        (self.files / "B/disk.st").write_bytes(image_bytes(40 * 1024, 22))
        vols = [b"A/disk.STV", b"A/disk.ST0", b"A/disk.ST1"]
        out = SPLIT_BANNER + b"Volume file name: " + vols[0] + b"\n"
        for name in vols[1:]:
            out += b"\nInsert a disk for " + name + b"\n" + PROMPT + b"Volume file name: " + name + b"\n"
        out += b"\nVolumes = 3\nTotal bytes = %d\n\n" % n
        self.prog(["A/disk.img", "A", "40K"], out, 0, ".", stdin=b"\n\n", program=SPLITTER)
        # The set merges back under other spellings still, into the older image.
        self.prog(["A/DISK.stv", "B"], BANNER + dialogue(b"B/DISK.ST", [b"A/DISK.st0", b"A/DISK.st1"], n), 0, ".")
        self.fs.unmount()
        self.assertEqual(sorted(os.listdir(self.files / "A")), ["DISK.st0", "disk.ST1", "disk.STV", "disk.img"])
        self.assertEqual(os.listdir(self.files / "B"), ["disk.st"])
        self.assertEqual((self.files / "B/disk.st").read_bytes(), image)
        self.assertEqual((self.files / "A/disk.img").read_bytes(), image)
        per = 40 * 1024 - HEADER.size
        self.assertEqual([(self.files / "A" / v).stat().st_size for v in ("disk.STV", "DISK.st0", "disk.ST1")],
                         [40 * 1024, 40 * 1024, n - 2 * per + HEADER.size])


class LargeSets(ScratchCase):
    """An image past 4 GiB in volumes past 2 GiB: 64-bit offsets in the
    image and the volumes, and the continuation point modulo 2^32."""

    def test_image_past_4_gib(self):
        self.assertTrue(SPLITTER, "KOLSPLIT names no splitter")
        mib = 1 << 20
        size = 2100 * mib  # each full volume file is past 2 GiB
        per = size - HEADER.size
        n = 2 * per + 3 * mib  # the third volume starts past 4 GiB
        # The volumes and the image in memory: the image is read three
        # times, and its holes would fill the page cache from a disk.
        shm = self.memory_dir(n + 3 * HEADER.size)
        # The image is a hole but for marked pieces where offsets are easy
        # to get wrong: the ends, each volume's first and last bytes, 2 GiB
        # and 4 GiB.
        marks = [0, per - 5000, per, 1 << 31, 2 * per - 3000, 1 << 32, n - 4000]
        img = shm / "L.IMG"
        os.symlink(img, self.path("L.IMG"))
        with open(img, "wb") as f:
            for at in marks:
                f.seek(at)
                f.write(image_bytes(4000 if at == n - 4000 else 8000, at))
            f.truncate(n)
        if os.stat(img).st_blocks * 512 > 16 * mib:
            self.skipTest("this file system does not make sparse files")
        dest = shm / "set"
        dest.mkdir()
        os.symlink(dest, self.path("shm"))

        vols = [b"shm/" + v for v in names(b"L.STV", 3)]
        out = SPLIT_BANNER + b"Volume file name: " + vols[0] + b"\n"
        for name in vols[1:]:
            out += b"\nInsert a disk for " + name + b"\n" + PROMPT + b"Volume file name: " + name + b"\n"
        out += b"\nVolumes = 3\nTotal bytes = %d\n\n" % n
        self.assertRun(["L.IMG", "shm", "2100M"], out, 0, stdin=b"\n\n", timeout=deadline(120), program=SPLITTER)

        # Each volume's header, and its size; every byte of the payloads is
        # compared in the merge below.
        lens = [per, per, n - 2 * per]
        for i, name in enumerate(names(b"L.STV", 3)):
            with open(dest / os.fsdecode(name), "rb") as f:
                head = decode(f.read(HEADER.size))
                self.assertEqual(f.seek(0, os.SEEK_END), HEADER.size + lens[i])
            self.assertEqual(head, (b".STV", i | (LAST if i == 2 else 0), (i * per) & 0xFFFFFFFF, lens[i]))

        # koldern merges the set into a FIFO, read here against the image,
        # so that the 4 GiB output needs no room anywhere.
        merged = self.dir / "out"
        merged.mkdir()
        os.mkfifo(merged / "L.ST")
        result = {}

        def compare(f):
            with open(img, "rb") as want:
                got = 0
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    if chunk != want.read(len(chunk)):
                        result["differs"] = got
                        return
                    got += len(chunk)
                result["bytes"] = got

        peer = FifoPeer(self, [(merged / "L.ST", "rb", compare)])
        rc, text = self.run_prog(["shm/L.STV", "out"], stdin=b"", timeout=deadline(120))
        peer.join(deadline(120))
        self.assertNotIn("differs", result, "the merge differs from the image in the MiB from byte %s on"
                         % result.get("differs"))
        self.assertEqual(result.get("bytes"), n)
        self.assertEqual(text, BANNER + dialogue(b"out/L.ST", [b"shm/L.ST0", b"shm/L.ST1"], n))
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main()
