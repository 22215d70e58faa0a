"""Merges from the command line: koldern FIRST.STV DESTDIR."""

import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import fat12
from harness import (BANNER, DOS, NAMECAP, RUNNER, SEP, TIMEOUT, TOS, WINDOWS, Background, FifoPeer, ScratchCase,
                     command, deadline, dialogue, out_name, run, screen)
from stvset import HEADER, LAST, names, volumes, write_set

# Also permissions: Wine runs as root in CI, and root writes read-only files.
NOT_POSIX = "needs POSIX files (links, FIFOs, /dev/full, permissions)"
# DOSBox runs the program from a batch file, Hatari from a launcher, its input from a file.
NO_DISK_CHANGE = "DOSBox and Hatari (tosrun.py) give no way to change a file while the program waits at a prompt"


def payload(n, seed=1):
    return bytes((i * 31 + seed + (i >> 9)) & 0xFF for i in range(n))


class TypicalRuns(ScratchCase):
    def test_two_volumes_exact_dialogue(self):
        write_set(self.dir, "DEMO.STV", volumes([b"first part|", b"second"]))
        (self.dir / "img").mkdir()
        self.assertRun(["DEMO.STV", "img"], BANNER + b"Destination file name: img" + SEP + b"DEMO.ST\n"
                       b"\nInsert disk with DEMO.ST0\nPress ENTER when ready..."
                       b"\nTotal bytes = 17\n\n", 0, stdin=b"\n")
        self.assertEqual(self.path("img/DEMO.ST").read_bytes(), b"first part|second")

    def test_one_volume_set_has_no_prompt(self):
        write_set(self.dir, "ONE.STV", volumes([payload(100)]))
        self.assertRun(["ONE.STV", ""], BANNER + dialogue(b"ONE.ST", total=100), 0)
        self.assertEqual(self.path("ONE.ST").read_bytes(), payload(100))

    def test_chunk_boundaries(self):
        # 0 bytes in a middle volume still leads on to the next disk prompt.
        cases = [[0], [32000], [32001], [0, 5], [32000, 0, 32001], [64001, 31999]]
        for sizes in cases:
            with self.subTest(sizes=sizes):
                parts = [payload(n, seed=k) for k, n in enumerate(sizes)]
                write_set(self.dir, "C.STV", volumes(parts))
                prompts = names(b"C.STV", len(sizes))[1:]
                self.assertRun(["C.STV", "."], BANNER + dialogue(out_name(b".", b"C"), prompts, sum(sizes)), 0,
                               stdin=b"\n" * len(prompts))
                self.assertEqual(self.path("C.ST").read_bytes(), b"".join(parts))

    def test_bytes_after_payload_are_ignored(self):
        vols = volumes([b"abc", b"def"], damage={0: {"tail": b"junk" * 100}})
        write_set(self.dir, "T.STV", vols)
        self.assertRun(["T.STV", ""], BANNER + dialogue(b"T.ST", [b"T.ST0"], 6), 0, stdin=b"\n")
        self.assertEqual(self.path("T.ST").read_bytes(), b"abcdef")

    def test_names_and_extra_arguments(self):
        # Base name up to the first '.', directory of the volume left out,
        # arguments after the second ignored, a '%' shown as typed. A DOS
        # name has one '.' only.
        (self.dir / "src").mkdir()
        (self.dir / "dst").mkdir()
        first = "MY.STV" if DOS else "MY.DISK.STV"
        write_set(self.dir / "src", first, volumes([b"x"]))
        self.assertRun(["src/" + first, "dst/", "more", "args"],
                       BANNER + dialogue(b"dst/MY.ST", total=1), 0)
        self.assertEqual(self.path("dst/MY.ST").read_bytes(), b"x")
        self.assertRun(["100%d.STV", "."], BANNER + b"Error: cannot open 100%d.STV\n", 1)

    def test_existing_output_is_replaced(self):
        self.path("R.ST").write_bytes(b"old contents, much longer than the new image" * 100)
        write_set(self.dir, "R.STV", volumes([b"new"]))
        self.assertRun(["R.STV", ""], BANNER + dialogue(b"R.ST", total=3), 0)
        self.assertEqual(self.path("R.ST").read_bytes(), b"new")

    @unittest.skipIf(DOS or TOS, "DOSBox and Hatari (tosrun.py) hand over the program's output once it has ended")
    def test_output_name_shown_before_a_long_merge(self):
        # Standard output is a pipe, which the C runtime would fill block by
        # block: the output's name must be out while the merge of a volume
        # of 256 MiB (mostly a hole) goes on, not when it ends.
        n = 256 << 20
        sparse_volume(self, "BIG.STV", LAST, 0, n, 14 + n, end=b"end")
        prog = Background(self, ["BIG.STV", ""])
        prog.expect(screen(BANNER + dialogue(b"BIG.ST")))
        self.assertEqual(prog.wait(deadline(10)), (0, screen(BANNER + dialogue(b"BIG.ST", total=n))))
        with open(self.path("BIG.ST"), "rb") as f:
            self.assertEqual(f.seek(0, os.SEEK_END), n)
            f.seek(-3, os.SEEK_END)
            self.assertEqual(f.read(), b"end")

    @unittest.skipIf(DOS or TOS, NO_DISK_CHANGE)
    def test_twelve_volumes_with_floppies_changed_at_each_prompt(self):
        # DEMO.STV, .ST0 ... .ST9, .ST0 again: the names repeat, so the test
        # puts the right volume in place only when the program asks for it.
        parts = [payload(1000 + 3000 * k, seed=k) for k in range(12)]
        vols = volumes(parts)
        order = names(b"DEMO.STV", 12)
        self.path(order[0]).write_bytes(vols[0])
        prog = Background(self, ["DEMO.STV", "."])
        for k in range(1, 12):
            prog.expect(screen(b"\nInsert disk with " + order[k] + b"\nPress ENTER when ready..."))
            self.path(order[k]).write_bytes(vols[k])
            prog.send(b"\n")
        self.assertEqual(prog.wait(), (0, screen(BANNER + dialogue(out_name(b".", b"DEMO"), order[1:],
                                                                   sum(map(len, parts))))))
        self.assertEqual(self.path("DEMO.ST").read_bytes(), b"".join(parts))


class Failures(ScratchCase):
    def check_failure(self, vols, at, error, written):
        """Runs a set whose volume `at` is damaged: the exact dialogue up to
        that volume, then the error; the output must hold exactly `written`
        and every volume must be left as it was. With `written` None the
        output is never created: none is made, and an existing one is kept."""
        write_set(self.dir, "F.STV", vols)
        before = self.snapshot()
        prompts = names(b"F.STV", at + 1)[1:]
        for old in [None, b"an earlier, good image"] if written is None else [None]:
            out = self.path("F.ST")
            if old is not None:
                out.write_bytes(old)
            self.assertRun(["F.STV", ""], BANNER + dialogue(b"F.ST", prompts, error=error), 1, stdin=b"\n" * at)
            if written is None:
                self.assertEqual(out.read_bytes() if out.exists() else None, old)
            else:
                self.assertEqual(out.read_bytes(), written)
            after = self.snapshot()
            after.pop("F.ST", None)
            self.assertEqual(after, {k: v for k, v in before.items() if k != "F.ST"})
            out.unlink(missing_ok=True)

    def test_header_failures(self):
        a, b, c = payload(40000, 1), payload(20, 2), payload(7, 3)
        bad_id = b"Error: invalid file header\n"
        cases = [
            ("empty first volume", {0: {"cut": 0}}, b"Read error\n", None),
            ("13-byte header", {0: {"cut": 13}}, b"Read error\n", None),
            ("lower-case id", {0: {"id": b".stv"}}, bad_id, None),
            ("id in another order", {0: {"id": b"STV."}}, bad_id, None),
            ("id wrong, rest right", {1: {"id": b".STW"}}, bad_id, a),
            ("second volume named first", {0: {"vcnt": 1}}, b"Error: volume 0 expected\n", None),
            ("volume skipped", {2: {"vcnt": 3 | LAST}}, b"Error: volume 2 expected\n", a + b),
            ("volume repeated", {2: {"vcnt": 1}}, b"Error: volume 2 expected\n", a + b),
            ("bad point", {1: {"cont": 39999}}, b"Error: bad continuation point\n", a),
            ("bad point high bits", {2: {"cont": 40020 + 0x10000}}, b"Error: bad continuation point\n", a + b),
            ("first point not 0", {0: {"cont": 1}}, b"Error: bad continuation point\n", None),
            ("short later header", {2: {"cut": 10}}, b"Read error\n", a + b),
        ]
        for what, damage, error, written in cases:
            with self.subTest(what):
                self.check_failure(volumes([a, b, c], damage), min(damage), error, written)

    def test_short_payload_keeps_chunks_before_it(self):
        # 70000 bytes promised, 65000 there: two whole chunks are written (of
        # 32000 bytes; on TOS the image's chunks end on 2 KiB boundaries, so
        # 30720 and 30720).
        a = payload(70000)
        self.check_failure(volumes([a], {0: {"cut": 14 + 65000}}), 0, b"Read error\n", a[:61440 if TOS else 64000])
        self.check_failure(volumes([b"12345", a], {1: {"cut": 14 + 100}}), 1, b"Read error\n", b"12345")

    def test_missing_next_volume_after_enter(self):
        vols = volumes([b"one", b"two", b"three"])
        write_set(self.dir, "F.STV", vols[:2])
        self.assertRun(["F.STV", ""], BANNER + dialogue(b"F.ST", [b"F.ST0", b"F.ST1"])
                       + b"Error: cannot open F.ST1\n", 1, stdin=b"\n\n")
        self.assertEqual(self.path("F.ST").read_bytes(), b"onetwo")

    def test_missing_first_volume_creates_nothing(self):
        self.assertRun(["NONE.STV", ""], BANNER + b"Error: cannot open NONE.STV\n", 1)
        self.assertEqual(list(self.dir.iterdir()), [])

    def test_missing_destination_directory(self):
        write_set(self.dir, "D.STV", volumes([b"x"]))
        self.assertRun(["D.STV", "nodir"], BANNER + dialogue(out_name(b"nodir", b"D"))
                       + b"Error: cannot create " + out_name(b"nodir", b"D") + b"\n", 1)
        # The first header is checked before the output is created.
        write_set(self.dir, "E.STV", volumes([b"x"], {0: {"id": b"XSTV"}}))
        self.assertRun(["E.STV", "nodir"], BANNER + dialogue(out_name(b"nodir", b"E"))
                       + b"Error: invalid file header\n", 1)

    def test_directory_as_first_volume(self):
        (self.dir / "V.STV").mkdir()
        rc, out = self.run_prog(["V.STV", ""])
        self.assertEqual(rc, 1)
        if WINDOWS or DOS or TOS:
            self.assertEqual(out, screen(BANNER + b"Error: cannot open V.STV\n"))
        else:
            # It opens on POSIX, but cannot be read; no output is made.
            self.assertEqual(out, BANNER + dialogue(b"V.ST", error=b"Read error\n"))
            self.assertFalse(self.path("V.ST").exists())

    def test_first_volume_as_output_is_refused(self):
        vol = volumes([b"precious"])[0]
        (self.dir / "sub").mkdir()
        self.path("DEMO.ST").write_bytes(vol)
        self.path("sub/DEMO.ST").write_bytes(vol)
        cases = [  # the same spelling, and others
            (b"DEMO.ST", b""),
            (b"sub/DEMO.ST", b"sub"),
            (b"DEMO.ST", b"."),
            (b"sub/DEMO.ST", b"sub/../sub/"),
        ]
        for src, dest in cases:
            with self.subTest(src=src, dest=dest):
                out = out_name(dest, b"DEMO")
                self.assertRun([src, dest], BANNER + dialogue(out)
                               + b"Error: output file is the first volume: " + out + b"\n", 1)
                self.assertEqual(self.path(src).read_bytes(), vol)

    def test_output_with_the_first_volumes_bytes_is_refused(self):
        # A copy of the first volume in the output's place may be the volume
        # itself under another identity (a file system that folds case, a
        # second drive letter): it is kept, and nothing is merged. An output
        # that differs by a byte, or by its length, is replaced as ever.
        vol = volumes([b"precious"])[0]
        self.path("P.STV").write_bytes(vol)
        out = b"out" + SEP + b"P.ST"
        self.path("out").mkdir()
        self.path("out/P.ST").write_bytes(vol)
        self.assertRun(["P.STV", "out"], BANNER + dialogue(out) + b"Error: output file is the first volume: " + out
                       + b"\n", 1)
        self.assertEqual((self.path("P.STV").read_bytes(), self.path("out/P.ST").read_bytes()), (vol, vol))
        for other in [vol[:-1] + b"!", vol + b"!", vol[:-1]]:
            with self.subTest(other=other):
                self.path("out/P.ST").write_bytes(other)
                self.assertRun(["P.STV", "out"], BANNER + dialogue(out, total=8), 0)
                self.assertEqual(self.path("out/P.ST").read_bytes(), b"precious")

    @unittest.skipIf(WINDOWS or sys.platform == "win32", "a name ending in byte 0xFF does not reach a Windows program")
    def test_later_volume_is_the_output(self):
        # DEMO.ST<FF> steps to DEMO.ST, the output itself: it may not be read
        # while it is written. (DOS knows it by its canonical name.)
        self.path(b"DEMO.ST\xff").write_bytes(volumes([b"first", b"second"])[0])
        self.assertRun([b"DEMO.ST\xff", ""], BANNER + dialogue(b"DEMO.ST", [b"DEMO.ST"])
                       + b"Error: volume is the output file: DEMO.ST\n", 1, stdin=b"\n")
        self.assertEqual(self.path("DEMO.ST").read_bytes(), b"first")

    def test_names_too_long(self):
        # An argument that fills a name buffer is shown as given; an output
        # name that would not fit is shown as it would have been built.
        write_set(self.dir, "L.STV", volumes([b"x"]))
        d = b"d" * (NAMECAP - 5)
        base, far = b"s" * (NAMECAP * 3 // 8), b"d" * (NAMECAP * 5 // 8)
        cases = [  # source, directory, the name shown
            (b"L.STV", b"d" * NAMECAP, b"d" * NAMECAP),  # one byte too many
            (b"s" * (NAMECAP - 4) + b".STV", b".", b"s" * (NAMECAP - 4) + b".STV"),
            (b"L.STV", b"d" * (NAMECAP - 1), out_name(b"d" * (NAMECAP - 1), b"L")),  # it fits, the name built not
            (b"L.STV", d, out_name(d, b"L")),  # a separator added
            (b"L.STV", d + b"/", d + b"/L.ST"),  # none added
            (b"src/" + base + b".STV", far, out_name(far, base)),  # the source's directory left out
        ]
        if not DOS and not TOS:  # a DOS command tail holds 126 characters, a TOS one 127
            # Two arguments of 33000 bytes of UTF-8 each: more than 64 KiB
            # together, all of which a Windows program holds as UTF-8 first.
            wide = "\u4e2d".encode() * 11000
            cases.append((wide, wide, wide))
        for src, dest, shown in cases:
            with self.subTest(src=src[:12], src_len=len(src), dest=dest[:8], dest_len=len(dest)):
                self.assertRun([src, dest], BANNER + b"Error: name too long: " + shown + b"\n", 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["L.STV"])


@unittest.skipIf(WINDOWS or DOS or TOS or sys.platform == "win32", NOT_POSIX)
class PosixFiles(ScratchCase):
    def test_first_volume_as_output_is_refused_through_links(self):
        vol = volumes([b"precious"])[0]
        for d in ("sub", "lnk", "hard"):
            (self.dir / d).mkdir()
        for d in ("", "sub/"):
            self.path(d + "DEMO.ST").write_bytes(vol)
        os.symlink("../DEMO.ST", self.dir / "lnk/DEMO.ST")
        os.link(self.dir / "DEMO.ST", self.dir / "hard/DEMO.ST")
        os.symlink("sub", self.dir / "alias")
        cases = [
            ("sub/DEMO.ST", "alias/", b"alias/DEMO.ST"),
            ("DEMO.ST", "lnk", b"lnk/DEMO.ST"),
            ("DEMO.ST", "hard", b"hard/DEMO.ST"),
        ]
        for src, dest, out in cases:
            with self.subTest(src=src, dest=dest):
                self.assertRun([src, dest], BANNER + dialogue(out)
                               + b"Error: output file is the first volume: " + out + b"\n", 1)
                self.assertEqual(self.path(src).read_bytes(), vol)
        self.assertTrue(os.path.islink(self.dir / "lnk/DEMO.ST"))

    def test_output_on_another_file_system_sharing_an_inode_number(self):
        # Two fresh tmpfs number their files alike: an output on one may
        # carry a volume's inode number without being that volume.
        root = self.two_file_systems()
        out = root / "b/I.ST"
        for k in (0, 1):  # the first volume's number, then the second's
            with self.subTest(volume=k):
                vols = write_set(root / "a", "I.STV", volumes([b"abc", b"de"]))
                want = os.stat(vols[k]).st_ino
                while not out.exists() or os.stat(out).st_ino < want:
                    out.unlink(missing_ok=True)
                    out.write_bytes(b"old")
                if os.stat(out).st_ino != want:
                    self.skipTest("tmpfs numbers its files in another way here")
                self.assertRun(["a/I.STV", "b"], BANNER + dialogue(b"b/I.ST", [b"a/I.ST0"], 5), 0, stdin=b"\n",
                               cwd=root)
                self.assertEqual(out.read_bytes(), b"abcde")

    def two_file_systems(self):
        """Mounts two small tmpfs on a and b in the scratch directory, and
        returns the scratch directory as seen by the mounts."""
        for d in "ab":
            (self.dir / d).mkdir()
        root, _ = self.mount_privately("mount -t tmpfs -o size=64k koldern a && mount -t tmpfs -o size=64k koldern b")
        return root

    def mount_privately(self, mounts):
        """Runs the shell commands mounts in the scratch directory, in a mount
        namespace of their own, and returns the scratch directory as seen
        from there, with the process that holds the namespace. The
        namespace ends with that process, which waits for the end of its
        standard input, so nothing stays mounted even when the test process
        dies."""
        script = mounts + " && echo && exec cat"
        try:
            holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                                      cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        except OSError as e:
            self.skipTest("no unshare to mount file systems with: %s" % e)
        self.addCleanup(holder.wait, TIMEOUT)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stderr.close)
        if not select.select([holder.stdout], [], [], TIMEOUT)[0]:
            holder.kill()
            self.fail("mounting took over %gs" % TIMEOUT)
        if holder.stdout.readline() != b"\n":
            holder.wait(TIMEOUT)
            self.skipTest("cannot mount here: %s" % holder.stderr.read().decode(errors="replace").strip())
        return Path("/proc/%d/root" % holder.pid) / self.dir.relative_to("/"), holder

    def test_sync_failure_on_a_file_system_gone_read_only(self):
        # ext4 with errors=remount-ro that meets an error while the image
        # is still in the page cache goes read-only, and its fsync then says
        # EROFS: the image never reaches the disk, so no total may be shown.
        # The last volume is empty, so nothing is written after the error.
        if os.geteuid() != 0:
            self.skipTest("mounting an ext4 on a loop device needs root")
        mkfs = shutil.which("mkfs.ext4") or shutil.which("mkfs.ext4", path="/sbin:/usr/sbin")
        if not mkfs:
            self.skipTest("mkfs.ext4 is missing (Debian: e2fsprogs)")
        disk = self.dir / "disk.img"
        with open(disk, "wb") as f:
            f.truncate(64 << 20)
        made = subprocess.run([mkfs, "-q", "-F", str(disk)], capture_output=True, timeout=deadline(10))
        if made.returncode != 0:
            self.skipTest("mkfs.ext4 failed: %s" % made.stderr.decode(errors="replace").strip())
        (self.dir / "m").mkdir()
        root, holder = self.mount_privately("mount -o loop,errors=remount-ro disk.img m")
        device = self.mounted_device(holder, self.dir / "m")
        # The loop device is set up to go with its mount; should it stay all
        # the same, it is detached once the namespace has ended.
        self.addCleanup(self.detach_loop, holder, device, disk)
        trigger = Path("/sys/fs/ext4", os.path.basename(device), "trigger_fs_error")
        if not trigger.exists():
            self.skipTest("%s is missing: no way to make the file system fail" % trigger)
        (root / "m/out").mkdir()
        write_set(self.dir, "E.STV", volumes([payload(1 << 20), b""]))
        prog = Background(self, ["E.STV", "m/out"], cwd=root)
        prog.expect(b"Press ENTER when ready...")
        trigger.write_text("1")
        prog.send(b"\n")
        self.assertEqual(prog.wait(), (1, BANNER + dialogue(b"m/out/E.ST", [b"E.ST0"], error=b"Write error\n")))

    @staticmethod
    def mounted_device(holder, mountpoint):
        """The device mounted on mountpoint in holder's namespace."""
        with open("/proc/%d/mountinfo" % holder.pid) as f:
            for line in f:
                fields = line.split()
                if fields[4] == str(mountpoint):
                    return fields[fields.index("-") + 2]
        raise AssertionError("nothing mounted on %s" % mountpoint)

    def detach_loop(self, holder, device, disk):
        holder.stdin.close()  # the end of the namespace and its mounts
        holder.wait(TIMEOUT)
        backing = Path("/sys/block", os.path.basename(device), "loop/backing_file")
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            try:
                if backing.read_text().strip() != str(disk):
                    return
            except OSError:
                return  # detached
            time.sleep(0.05)
        subprocess.run(["losetup", "-d", device], timeout=TIMEOUT)
        self.fail("%s was still attached to %s after the mount had ended" % (device, disk))

    def test_full_disk(self):
        write_set(self.dir, "F.STV", volumes([b"abc", payload(50000)]))
        os.symlink("/dev/full", self.dir / "F.ST")
        self.assertRun(["F.STV", ""], BANNER + dialogue(b"F.ST", error=b"Write error\n"), 1)

    def test_read_only_output_is_refused(self):
        prefix = self.unprivileged()
        write_set(self.dir, "P.STV", volumes([b"new"]))
        self.path("P.ST").write_bytes(b"old")
        os.chmod(self.dir / "P.ST", 0o444)
        self.assertRun(["P.STV", ""], BANNER + dialogue(b"P.ST") + b"Error: cannot create P.ST\n", 1,
                       prefix=prefix)
        self.assertEqual(self.path("P.ST").read_bytes(), b"old")

    def test_output_created_with_umask(self):
        # Read and write for all, less the umask: 000 shows every bit asked for.
        write_set(self.dir, "M.STV", volumes([b"m"]))
        for umask, mode in [(0o022, 0o644), (0o027, 0o640), (0o000, 0o666)]:
            with self.subTest(umask=oct(umask)):
                old = os.umask(umask)
                try:
                    self.assertRun(["M.STV", ""], BANNER + dialogue(b"M.ST", total=1), 0)
                finally:
                    os.umask(old)
                self.assertEqual(oct(stat.S_IMODE(os.stat(self.dir / "M.ST").st_mode)), oct(mode))
                os.unlink(self.dir / "M.ST")

    def test_volume_is_a_pipe_fed_in_pieces(self):
        parts = [payload(70000, 5), b"tail"]
        vols = volumes(parts)
        write_set(self.dir, "P.STV", vols)
        os.unlink(self.dir / "P.STV")
        os.mkfifo(self.dir / "P.STV")

        def feed(f):
            for i in range(0, len(vols[0]), 9000):
                f.write(vols[0][i:i + 5]) # splits the header too
                time.sleep(0.01)
                f.write(vols[0][i + 5:i + 9000])
                time.sleep(0.01)

        feeder = FifoPeer(self, [(self.dir / "P.STV", "wb", feed)])
        self.assertRun(["P.STV", ""], BANNER + dialogue(b"P.ST", [b"P.ST0"], 70004), 0, stdin=b"\n")
        feeder.join()
        self.assertEqual(self.path("P.ST").read_bytes(), b"".join(parts))


    def test_output_to_a_device_or_pipe(self):
        # Nothing to sync on /dev/null or a FIFO is no failure. The output is
        # opened for writing only, so a FIFO's reader gets the whole image,
        # and a reader that leaves early is a failed write, not a hang.
        parts = [payload(70000, 3), payload(100000, 4)]
        write_set(self.dir, "N.STV", volumes(parts))
        os.symlink("/dev/null", self.dir / "N.ST")
        self.assertRun(["N.STV", ""], BANNER + dialogue(b"N.ST", [b"N.ST0"], 170000), 0, stdin=b"\n")
        os.unlink(self.dir / "N.ST")
        os.mkfifo(self.dir / "N.ST")
        for keep in (None, 10):
            with self.subTest(reader_keeps=keep):
                got = []
                reader = FifoPeer(self, [(self.dir / "N.ST", "rb", lambda f: got.append(f.read(keep)))])
                if keep:
                    expect = dialogue(b"N.ST", error=b"Write error\n")
                else:
                    expect = dialogue(b"N.ST", [b"N.ST0"], 170000)
                self.assertRun(["N.STV", ""], BANNER + expect, 0 if keep is None else 1, stdin=b"\n")
                reader.join()
                self.assertEqual(got, [b"".join(parts)[:keep]])

    def test_write_only_output_is_replaced(self):
        prefix = self.unprivileged()
        write_set(self.dir, "W.STV", volumes([b"new"]))
        self.path("W.ST").write_bytes(b"old image")
        os.chmod(self.dir / "W.ST", 0o200)
        os.chown(self.dir / "W.ST", 65534, 65534)
        self.assertRun(["W.STV", ""], BANNER + dialogue(b"W.ST", total=3), 0, prefix=prefix)
        self.assertEqual(self.path("W.ST").read_bytes(), b"new")

    def test_log_of_a_killed_run(self):
        # The run is killed while it copies; every line printed so far must
        # already be in the log.
        os.mkfifo(self.dir / "K.STV")
        vol = volumes([payload(50000)])[0]
        # The volume stays open, part written, until the run has been killed.
        FifoPeer(self, [(self.dir / "K.STV", "wb", lambda f: f.write(vol[:20000]))], hold=True)
        log = self.path("log")
        with open(log, "wb") as out:
            prog = Background(self, ["K.STV", ""], stdout=out)
        end = time.monotonic() + TIMEOUT
        while not self.path("K.ST").exists() and time.monotonic() < end and prog.p.poll() is None:
            time.sleep(0.01)
        prog.p.terminate()
        self.assertEqual(prog.wait()[0], -15)
        self.assertEqual(log.read_bytes(), BANNER + dialogue(b"K.ST"))


# DOS knows files by their names only (TRUENAME), TOS by the full names GEMDOS
# resolves, and FAT files stop short of 4 GiB.
@unittest.skipIf(DOS or TOS, "DOS and TOS see no links, and no file of 4 GiB")
@unittest.skipIf(sys.platform == "win32", "links made on a POSIX test host, which Wine follows too")
class HostLinks(ScratchCase):
    def test_later_volume_linked_to_the_output(self):
        write_set(self.dir, "L.STV", volumes([b"first", b"second"])[:1])
        os.symlink(out_name(b"", b"L"), self.path("L.ST0"))
        self.assertRun(["L.STV", ""], BANNER + dialogue(b"L.ST", [b"L.ST0"])
                       + b"Error: volume is the output file: L.ST0\n", 1, stdin=b"\n")
        self.assertEqual(self.path("L.ST").read_bytes(), b"first")

    def test_total_past_4_gib(self):
        # Sparse volumes: a header, then a hole, in memory, where the holes
        # read at no cost (a disk would fill the page cache with 4.5 GiB of
        # zeros). The third starts at 4 GiB, so its header carries 0 as its
        # point, and the total, 4831838215, needs more than 32 bits.
        sizes = [0x80000000, 0x80000000, 0x20000007]
        self.dir = self.memory_dir()
        cont = 0
        for k, n in enumerate(sizes):
            sparse_volume(self, names(b"G.STV", 3)[k], k | (LAST if k == 2 else 0), cont & 0xFFFFFFFF, n, 14 + n)
            cont += n
        os.symlink("/dev/null", self.dir / "G.ST")
        self.assertRun(["G.STV", ""], BANNER + dialogue(b"G.ST", [b"G.ST0", b"G.ST1"], sum(sizes)), 0,
                       stdin=b"\n\n", timeout=deadline(10))


def sparse_volume(case, name, vcnt, cont, length, size, start=b"", end=b""):
    """Writes a volume file of size bytes that is mostly a hole: its header
    and the bytes start, then nothing but the bytes end at its very end."""
    path = case.path(name)
    with open(path, "wb") as f:
        f.write(HEADER.pack(b".STV", vcnt, cont, length) + start)
        f.truncate(size - len(end))
        f.seek(0, os.SEEK_END)
        f.write(end)
    if os.stat(path).st_blocks * 512 > 1 << 20:
        case.skipTest("this file system does not make sparse files")


# Files past 2 GiB: a 32-bit host opens and grows them only with 64-bit offsets.
@unittest.skipIf(DOS, "FAT16, the file system DOS sees here, holds no file past 2 GiB")
@unittest.skipIf(TOS, "GEMDOS's file offsets are signed longs: no file past 2 GiB")
class LargeFiles(ScratchCase):
    def test_volume_file_of_3_gib(self):
        # A small payload, then bytes that are never read.
        sparse_volume(self, "BIG.STV", LAST, 0, 5, 3 << 30, b"small", b"after")
        self.assertRun(["BIG.STV", ""], BANNER + dialogue(b"BIG.ST", [], 5), 0)
        self.assertEqual(self.path("BIG.ST").read_bytes(), b"small")

    def test_output_past_2_gib(self):
        # Two volumes of 1 GiB and a little: each opens without large files,
        # and only the output passes 2 GiB. All of it in memory (tmpfs),
        # where the volumes' holes read at no cost; the output is real data,
        # of which only its size and its last bytes are looked at.
        a, b, end = 1 << 30, (1 << 30) + 16, b"past 2 GiB: end."
        self.dir = self.memory_dir(a + b)
        sparse_volume(self, "B.STV", 0, 0, a, 14 + a)
        sparse_volume(self, "B.ST0", 1 | LAST, a, b, 14 + b, end=end)
        n = a + b
        dest = self.path("shm")
        dest.mkdir()
        self.assertRun(["B.STV", "shm"], BANNER + dialogue(out_name(b"shm", b"B"), [b"B.ST0"], n), 0, stdin=b"\n",
                       timeout=deadline(10))
        with open(dest / "B.ST", "rb") as f:
            self.assertEqual(f.seek(0, os.SEEK_END), n)
            f.seek(n - len(end))
            self.assertEqual(f.read(), end)


@unittest.skipUnless(DOS, "drive C: is the test's directory only in DOSBox")
class DosNames(ScratchCase):
    def test_drives_and_backslashes(self):
        # A bare drive as the destination means its root; a ':' ends the
        # path in front of a base name as a '\\' does.
        (self.dir / "sub").mkdir()
        (self.dir / "out").mkdir()
        write_set(self.dir / "sub", "W.STV", volumes([b"w1", b"w2"]))
        write_set(self.dir, "V.STV", volumes([b"w1", b"w2"]))
        cases = [  # source, destination, output name, next volume, output file
            (b"SUB\\W.STV", b"C:\\OUT", b"C:\\OUT\\W.ST", b"SUB\\W.ST0", "out/W.ST"),
            (b"C:\\SUB\\W.STV", b"out\\", b"out\\W.ST", b"C:\\SUB\\W.ST0", "out/W.ST"),
            (b"c:sub/W.STV", b"C:", b"C:\\W.ST", b"c:sub/W.ST0", "W.ST"),
            (b"C:V.STV", b"C:OUT", b"C:OUT\\V.ST", b"C:V.ST0", "out/V.ST"),
        ]
        for src, dest, out, nxt, made in cases:
            with self.subTest(src=src, dest=dest):
                self.assertRun([src, dest], BANNER + dialogue(out, [nxt], 4), 0, stdin=b"\r\n")
                self.assertEqual(self.path(made).read_bytes(), b"w1w2")
                os.unlink(self.path(made))


@unittest.skipUnless(DOS, "DOSBox can report an older DOS")
class DosVersions(ScratchCase):
    def test_older_versions(self):
        # Before 4.0 the output is made by create-or-truncate; before 3.30
        # it is synced by closing a duplicate handle.
        parts = [payload(33000), payload(500, 2)]
        write_set(self.dir, "O.STV", volumes(parts))
        self.path("O.ST").write_bytes(b"old contents, to be replaced" * 2000)
        for version in ("3.20", "3.30"):
            with self.subTest(version=version):
                rc, out = self.run_prog(["O.STV", ""], b"\r\n", env=dict(os.environ, DOSRUN_VERSION=version))
                self.assertEqual((rc, out), (0, screen(BANNER + dialogue(b"O.ST", [b"O.ST0"], 33500))))
                self.assertEqual(self.path("O.ST").read_bytes(), b"".join(parts))
                self.path("O.ST").write_bytes(b"old")


def hooked(case, faults, tail=None, version=None):
    """The environment of a run under the hook on INT 21h (int21hook.cpp),
    with its orders written: the faults, and the command tail as bytes."""
    (case.dir / "HOOK.TXT").write_bytes(faults.encode() + (b"" if tail is None else b"\n" + tail))
    env = dict(os.environ, DOSRUN_HOOK=os.environ["KOLDERN_DOS_HOOK"])
    if version:
        env["DOSRUN_VERSION"] = version
    return env


@unittest.skipUnless(DOS, "a DOS command tail")
class DosCommandTails(ScratchCase):
    def test_tails(self):
        # A tail is split at blanks and tabs, wherever it starts; quotes keep
        # a blank, and "" is an empty argument. Arguments are passed through
        # dosrun.py, which quotes the empty one and those with a blank; a tail
        # as bytes is put in place by the hook on INT 21h.
        write_set(self.dir, "W.STV", volumes([b"w1", b"w2"]))
        write_set(self.dir, ".STV", volumes([b"d1", b"d2"]))
        (self.dir / "out").mkdir()
        (self.dir / "OUTD").mkdir()
        src, full = b"S" * 40 + b".STV", b"d" * (NAMECAP - 1)
        fits = b".\\" * 35 + b"OUTD"  # and \W.ST: 79 characters, a full name buffer
        cases = [  # name, arguments or tail, output after the banner, status, file made and its bytes
            ("no base name", [b".STV", b""], dialogue(b".ST", [b".ST0"], 4), 0, (".ST", b"d1d2")),
            ("an output name that fills its buffer", [b"W.STV", fits], dialogue(fits + b"\\W.ST", [b"W.ST0"], 4), 0,
             ("OUTD/W.ST", b"w1w2")),
            ("a blank in quotes", [b"X Y.STV"], b"Destination directory: Error: cannot open X Y.STV\n", 1, None),
            # The message is longer than the output's buffer.
            ("a full destination", [src, full], b"Error: name too long: " + full + b"\\" + src[:-1] + b"\n", 1, None),
            ("no blank first, a tab between", b"W.STV\tout", dialogue(b"out\\W.ST", [b"W.ST0"], 4), 0,
             ("out/W.ST", b"w1w2")),
            # The CR ends the tail whatever its length byte says.
            ("bytes after the CR", b" W.STV\rjunk", b"Destination directory: " + dialogue(b"W.ST", [b"W.ST0"], 4), 0,
             ("W.ST", b"w1w2")),
        ]
        for what, tail, output, status, made in cases:
            with self.subTest(what):
                if isinstance(tail, bytes):
                    self.assertRun([], BANNER + output, status, stdin=b"\r\n", env=hooked(self, "", tail))
                else:
                    self.assertRun(tail, BANNER + output, status, stdin=b"\r\n")
                if made:
                    self.assertEqual(self.path(made[0]).read_bytes(), made[1])
                    os.unlink(self.path(made[0]))
                self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.is_file()),
                                 [".ST0", ".STV", "W.ST0", "W.STV"])


@unittest.skipUnless(DOS, "the hook on INT 21h runs under DOSBox")
class DosCalls(ScratchCase):
    def test_calls(self):
        # The hook fails each call named (function/N-th call=DOS error): on
        # each version the functions that DOS does not have yet, and with
        # them those of a newer DOS, which the program must not need there;
        # and one at a time the calls that sync and close the output, whose
        # failure is a "Write error" with no total. A volume's close is not
        # looked at. The hook also refuses function 6Ch with AL other than 0,
        # as a DOS that checks it does.
        parts = [payload(33000), payload(500, 2)]
        write_set(self.dir, "O.STV", volumes(parts))
        write_set(self.dir, "P.STV", volumes([b"p"]))
        (self.dir / "sub").mkdir()
        image = b"".join(parts)
        only = {"5.0": "3C/0=1 45/0=1", "3.30": "6C/0=1 45/0=1", "3.20": "6C/0=1 68/0=1"}
        done = dialogue(b"O.ST", [b"O.ST0"], 33500)
        failed = dialogue(b"O.ST", [b"O.ST0"], error=b"Write error\n")
        two = (b"O.STV\r\n\r\n\r\nP.STV\r\nsub\r\n\r\n",
               b"Source file: Destination directory: " + done + b"Source file: Destination directory: "
               + dialogue(b"sub\\P.ST", total=1) + b"Source file: ")
        cases = [  # version, further faults, session (standard input, output) or None for O.STV "", status
            ("5.0", "", None, 0),
            ("5.0", "3E/1=5", None, 0),  # the first volume's close
            ("5.0", "68/1=5", None, 1),  # the commit
            ("5.0", "3E/3=5", None, 1),  # the output's close
            ("3.30", "68/1=5", None, 1),
            ("3.30", "", two, 0),
            ("3.20", "", two, 0),
            ("3.20", "45/1=4", None, 1),  # the duplicate of the output
            ("3.20", "3E/3=5", None, 1),  # its close
            ("3.20", "3E/4=5", None, 1),  # the output's close
            # A transfer that falls short is continued where it stopped:
            # reads 1 and 2 are the header and the first chunk of O.STV,
            # writes 1-3 the first lines, 4 that chunk.
            ("5.0", "3F/2<1000", None, 0),
            ("5.0", "40/4<1000", None, 0),
        ]
        for version, faults, session, status in cases:
            with self.subTest(version=version, faults=faults, session=bool(session)):
                env = hooked(self, only[version] + " " + faults, version=version)
                if session:
                    self.assertRun([], BANNER + session[1], status, stdin=session[0], env=env)
                    self.assertEqual(self.path("sub/P.ST").read_bytes(), b"p")
                    os.unlink(self.path("sub/P.ST"))
                else:
                    self.assertRun(["O.STV", ""], BANNER + (failed if status else done), status, stdin=b"\r\n", env=env)
                self.assertEqual(self.path("O.ST").read_bytes(), image)
                os.unlink(self.path("O.ST"))

    def test_started_with_standard_handles_closed(self):
        # The hook closes the handles named before the program starts. Each
        # is reopened on NUL first, so that no volume or output takes its
        # number: a volume on handle 0 would look like a free entry of the
        # program's table of open files, so that the output could truncate
        # it; an output on handle 1 would get every message after its
        # creation. (Handle 2 the program never uses.)
        parts = [payload(33000), payload(500, 2)]
        write_set(self.dir, "O.STV", volumes(parts))
        self.path("V.ST").write_bytes(volumes([b"v"])[0])
        before = self.snapshot()
        merged = dialogue(b"O.ST", [b"O.ST0"], 33500)
        cases = [  # handles closed, arguments, output after the banner (none with 1 closed), status
            ("0", ["V.ST", ""], dialogue(b"V.ST") + b"Error: output file is the first volume: V.ST\n", 1),
            ("0", ["O.STV", ""], merged, 0),
            ("1", ["O.STV", ""], None, 0),
            ("2", ["O.STV", ""], merged, 0),
            ("0 1", ["O.STV", ""], None, 0),
            ("0 1 2", ["O.STV", ""], None, 0),
        ]
        for closed, args, output, status in cases:
            with self.subTest(closed=closed, args=args):
                for name in self.snapshot().keys() - before.keys():
                    os.unlink(self.path(name))  # what a failed case left
                for name, data in before.items():
                    self.path(name).write_bytes(data)
                env = hooked(self, " ".join("close=" + h for h in closed.split()))
                rc, out = self.run_prog(args, b"\r\n", env=env)
                self.assertEqual((out, rc), (b"" if output is None else screen(BANNER + output), status))
                left = self.snapshot()
                if args[0] == "O.STV":
                    self.assertEqual(left.pop("O.ST", None), b"".join(parts))
                self.assertEqual(left, before)


@unittest.skipUnless(DOS, "the DOS program's start")
class DosProcessor(ScratchCase):
    def test_older_processor_is_refused(self):
        # Builds that see the FLAGS of an 8086 and of a 286 stop before
        # anything else: one line, status 1, no file touched. (This program,
        # on DOSBox's 386 or later, runs in every other test.)
        write_set(self.dir, "W.STV", volumes([b"w"]))
        self.path("W.ST").write_bytes(b"old")
        before = self.snapshot()
        for cpu in ("86", "286"):
            with self.subTest(cpu=cpu):
                rc, out, err = run(RUNNER + [os.environ["KOLDERN_DOS_" + cpu], "W.STV", ""], cwd=self.dir)
                self.assertEqual((out, err, rc), (b"KOLDERN needs a 386 or later\r\n", b"", 1))
                self.assertEqual(self.snapshot(), before)


@unittest.skipUnless(DOS, "a disk image is drive A: only in DOSBox")
class DosFloppy(ScratchCase):
    def run_with_floppy(self, image, args, stdin, version=None):
        """Runs the program with image as drive A:, under the DOS version
        given; returns its status, its output and the image afterwards."""
        path = self.dir / "A.IMG"
        path.write_bytes(image)
        env = dict(os.environ, DOSRUN_FLOPPY=str(path))
        if version:
            env["DOSRUN_VERSION"] = version
        rc, out = self.run_prog(args, stdin, env=env)
        after = path.read_bytes()
        path.unlink()
        return rc, out, after

    def test_volumes_on_the_floppy(self):
        parts = [payload(40000), payload(3000, 2)]
        image = fat12.make(zip(["F.STV", "F.ST0"], volumes(parts)))
        rc, out, after = self.run_with_floppy(image, ["A:\\F.STV", ""], b"\r\n")
        self.assertEqual((rc, out), (0, screen(BANNER + dialogue(b"F.ST", [b"A:\\F.ST0"], 43000))))
        self.assertEqual(self.path("F.ST").read_bytes(), b"".join(parts))
        self.assertEqual(after, image, "the floppy was written to")

    def test_output_on_the_floppy(self):
        # 313 clusters of 512 bytes: 160256 bytes fit, 160257 do not; the
        # chunks before the one that does not fit are kept.
        cases = [([payload(100000), payload(60256, 2)], b""), ([payload(100000), payload(60257, 2)], b"Write error\n")]
        for parts, error in cases:
            with self.subTest(size=sum(map(len, parts))):
                image = b"".join(parts)
                write_set(self.dir, "F.STV", volumes(parts))
                rc, out, after = self.run_with_floppy(fat12.make(), ["F.STV", "A:"], b"\r\n")
                total = None if error else len(image)
                self.assertEqual(out, screen(BANNER + dialogue(b"A:\\F.ST", [b"F.ST0"], total, error)))
                self.assertEqual(rc, 1 if error else 0)
                if error:
                    self.assertEqual(fat12.read(after, "F.ST")[:132000], image[:132000])
                else:
                    self.assertEqual(fat12.read(after, "F.ST"), image)

    def test_output_made_twice_on_the_floppy(self):
        # A new output is an ordinary file, so a second merge replaces it. A
        # FAT disk keeps the attributes (DOSBox's directory drives do not),
        # and DOS opens no read-only file for writing. Made by function 6Ch,
        # and before DOS 4 by 3Ch.
        parts = [payload(3000), payload(200, 2)]
        write_set(self.dir, "F.STV", volumes(parts))
        for version in (None, "3.30"):
            with self.subTest(version=version):
                image = fat12.make()
                for _ in range(2):
                    rc, out, image = self.run_with_floppy(image, ["F.STV", "A:"], b"\r\n", version)
                    self.assertEqual((rc, out), (0, screen(BANNER + dialogue(b"A:\\F.ST", [b"F.ST0"], 3200))))
                    self.assertEqual(fat12.read(image, "F.ST"), b"".join(parts))
                    # Not read-only, hidden, system, a label or a directory.
                    self.assertEqual(fat12.attributes(image, "F.ST") & 0x1F, 0)


@unittest.skipUnless(WINDOWS, "drive letters and '\\' are Windows names")
class WindowsNames(ScratchCase):
    def test_drive_and_backslashes(self):
        # Under Wine the Unix root is drive Z:.
        (self.dir / "sub").mkdir()
        (self.dir / "out").mkdir()
        write_set(self.dir / "sub", "W.STV", volumes([b"w1", b"w2"]))
        where = b"Z:" + os.fsencode(self.dir).replace(b"/", b"\\")
        cases = [
            (b"sub\\W.STV", where + b"\\out", where + b"\\out\\W.ST", b"sub\\W.ST0"),
            (where + b"\\sub\\W.STV", b"out\\", b"out\\W.ST", where + b"\\sub\\W.ST0"),
        ]
        for src, dest, out, nxt in cases:
            with self.subTest(src=src, dest=dest):
                self.assertRun([src, dest], BANNER + dialogue(out, [nxt], 4), 0, stdin=b"\r\n")
                self.assertEqual(self.path("out/W.ST").read_bytes(), b"w1w2")
                os.unlink(self.dir / "out/W.ST")


@unittest.skipIf(WINDOWS or DOS or TOS or sys.platform == "win32", NOT_POSIX)
class VolumeLimit(ScratchCase):
    def run_long_set(self, count, last):
        """Runs a set of count empty volumes; returns the status and the end
        of the output. The ten names after the first repeat, so each is a
        FIFO that hands over the next volume when the program opens it."""
        self.path("Z.STV").write_bytes(volumes([b""], {0: {"vcnt": 0}})[0])
        order = names(b"Z.STV", 11)[1:]
        for name in order:
            os.mkfifo(self.path(name))

        def header(k):
            flag = LAST if (k == count - 1 and last) else 0
            return volumes([b""], {0: {"vcnt": k | flag}})[0]

        FifoPeer(self, ((self.path(order[(k - 1) % 10]), "wb", lambda f, k=k: f.write(header(k)))
                        for k in range(1, count)))
        # 32768 FIFO opens take a native program about ten seconds on an idle
        # machine, and several times that on a loaded one or under a sanitizer.
        rc, out = self.run_prog(["Z.STV", ""], stdin=b"\n" * count, timeout=deadline(60))
        return rc, out[-80:]

    def test_largest_set(self):
        rc, out = self.run_long_set(32768, last=True)
        self.assertEqual((rc, out[-len("\nTotal bytes = 0\n\n"):]), (0, b"\nTotal bytes = 0\n\n"))

    def test_one_volume_too_many(self):
        rc, out = self.run_long_set(32768, last=False)
        self.assertEqual(rc, 1)
        self.assertTrue(out.endswith(b"Z.ST6\nPress ENTER when ready...Error: too many volumes\n"), out)


if __name__ == "__main__":
    unittest.main()
