"""Faults at every I/O step of a merge: failed, interrupted and short reads,
writes and closes, size limits, and a standard output that is gone."""

import os
import shutil
import subprocess
import unittest

from harness import BANNER, WINDOWS, FifoPeer, ScratchCase, command, dialogue, run
from stvset import volumes, write_set

SHIM = os.environ.get("KOLDERN_FAULTSHIM") and os.path.abspath(os.environ["KOLDERN_FAULTSHIM"])

P0 = bytes((i * 13 + (i >> 10)) & 0xFF for i in range(70000))  # chunks of 32000, 32000, 6000
P1 = bytes((i * 5 + 1) & 0xFF for i in range(5000))  # one chunk
IMAGE = P0 + P1
READ_ERR, WRITE_ERR = b"Read error\n", b"Write error\n"

# The calls a merge of F.STV (70000 bytes) and F.ST0 (5000 bytes) makes on files:
# reads 1 header, 2-4 chunks, 5 header, 6 chunk; writes 1-3 and 4; closes
# F.STV, F.ST0, then the output.
FAILS = [  # fault, message, bytes kept, whether F.ST0 was asked for
    ("read:1:EIO", READ_ERR, None, False),  # first header: no output made
    ("read:2:EIO", READ_ERR, 0, False),  # first chunk of a volume
    ("read:3:EIO", READ_ERR, 32000, False),  # a middle chunk
    ("read:4:EIO", READ_ERR, 64000, False),  # its last chunk
    ("read:5:EIO", READ_ERR, 70000, True),  # the next volume's header
    ("read:6:EIO", READ_ERR, 70000, True),  # its only chunk
    ("read:3:zero", READ_ERR, 32000, False),  # a volume shrunk while read
    ("write:1:EIO", WRITE_ERR, 0, False),
    ("write:3:EIO", WRITE_ERR, 64000, False),
    ("write:4:EIO", WRITE_ERR, 70000, True),
    ("write:2:zero", WRITE_ERR, 32000, False),  # a write of nothing is a full disk
    ("read:2:EINTR,read:3:zero", READ_ERR, 0, False),  # the retry of an interrupted read moves nothing
    ("write:1:EINTR,write:2:zero", WRITE_ERR, 0, False),
    ("close:3:EIO", WRITE_ERR, 75000, True),  # the output's close
    ("fsync:1:EIO", WRITE_ERR, 75000, True),  # the write-back of the output
    # On a regular file no answer excuses a failed sync: ext4 gone read-only
    # after an error says EROFS for the write-back it lost.
    ("fsync:1:EROFS", WRITE_ERR, 75000, True),
    ("fsync:1:EINVAL", WRITE_ERR, 75000, True),
    ("fsync:1:ENOTSUP", WRITE_ERR, 75000, True),
    # Nor does it when the handle then cannot be examined (fstat 4: the
    # output, inside the sync): nothing shows that it has nothing to sync.
    ("fsync:1:EROFS,fstat:4:EIO", WRITE_ERR, 75000, True),
]

# Interrupted and partial transfers are continued: the merge is whole.
SURVIVED = ["read:all:EINTR", "write:all:EINTR", "read:all:short", "write:all:short",
            "read:1:EINTR,read:4:short,write:2:EINTR,write:4:short", "close:1:EIO,close:2:EIO",
            "fsync:1:EINTR", "open:all:EINTR",  # opens: F.STV, the output, F.ST0
            # A volume whose identity cannot be read (fstat 1: the first
            # volume against the output's name; 2 and 3: F.ST0, then the
            # output) is not proven to be the output: the merge goes on.
            "fstat:2:EIO", "fstat:3:EIO"]


@unittest.skipIf(WINDOWS or not SHIM, "fault injection preloads a library (KOLDERN_FAULTSHIM) into a POSIX program linked"
                 " dynamically; none here")
class InjectedFaults(ScratchCase):
    def setUp(self):
        super().setUp()
        self.paths = write_set(self.dir, "F.STV", volumes([P0, P1]))
        self.before = {p: p.read_bytes() for p in self.paths}

    def merge(self, fault):
        env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_FAULT=fault)
        rc, out = self.run_prog(["F.STV", ""], stdin=b"\n", env=env)
        for p, data in self.before.items():
            self.assertEqual(p.read_bytes(), data, "volume changed")
        return rc, out

    def injected(self):
        return [line.decode() for line in self.stderr.splitlines() if line.startswith(b"faultshim: ")]

    def test_each_failure_ends_with_its_message(self):
        for fault, error, kept, asked in FAILS:
            with self.subTest(fault):
                rc, out = self.merge(fault)
                self.assertEqual(self.injected(), ["faultshim: " + f.replace(":", " ") for f in fault.split(",")])
                prompts = [b"F.ST0"] if asked else []
                self.assertEqual(out, BANNER + dialogue(b"F.ST", prompts, error=error))
                self.assertEqual(rc, 1)
                out = self.dir / "F.ST"
                self.assertEqual(out.read_bytes() if out.exists() else None, None if kept is None else IMAGE[:kept])
                out.unlink(missing_ok=True)

    def test_sync_of_a_fifo_output(self):
        # A FIFO has nothing to sync, whichever way its fsync says so; a
        # failure that is not such an answer still fails, and so does one
        # whose handle cannot then be examined (fstat 5, inside the sync: one
        # before it looked whether the FIFO is an ordinary file like the
        # first volume).
        os.mkfifo(self.dir / "F.ST")
        for fault, error in [("fsync:1:EROFS", None), ("fsync:1:ENOTSUP", None), ("fsync:1:EIO", WRITE_ERR),
                             ("fsync:1:ENOTSUP,fstat:5:EIO", WRITE_ERR)]:
            with self.subTest(fault):
                got = []
                reader = FifoPeer(self, [(self.dir / "F.ST", "rb", lambda f: got.append(f.read()))])
                rc, out = self.merge(fault)
                reader.join()
                self.assertEqual(self.injected(), ["faultshim: " + f.replace(":", " ") for f in fault.split(",")])
                total = None if error else len(IMAGE)
                self.assertEqual(out, BANNER + dialogue(b"F.ST", [b"F.ST0"], total, error or b""))
                self.assertEqual(rc, 1 if error else 0)
                self.assertEqual(got, [IMAGE])

    def test_one_read_and_one_write_per_chunk(self):
        # Each volume: its header in one read, then chunks of at most 32000
        # bytes, each read and written in one call.
        write_set(self.dir, "C.STV", volumes([b"x" * 32001, b"", b"y" * 32000]))
        env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_TRACE="1")
        rc, out = self.run_prog(["C.STV", ""], stdin=b"\n\n", env=env)
        self.assertEqual(rc, 0, out)
        calls = [line.decode() for line in self.stderr.splitlines()]
        chunk = ["faultshim: read of 32000", "faultshim: write of 32000"]
        close = ["faultshim: close"]
        # The output is synced after its last write and before its close,
        # so that the total is printed only for an image that is on the disk.
        self.assertEqual(calls, ["faultshim: read of 14"] + chunk + ["faultshim: read of 1", "faultshim: write of 1"]
                         + close + ["faultshim: read of 14"] + close + ["faultshim: read of 14"] + chunk + close
                         + ["faultshim: fsync"] + close)
        self.assertEqual((self.dir / "C.ST").read_bytes(), b"x" * 32001 + b"y" * 32000)

    def test_no_memory_for_the_disk_buffer(self):
        env = dict(os.environ, LD_PRELOAD=SHIM, KOLDERN_FAULT="malloc:all:ENOMEM")
        rc, out = self.run_prog(["F.STV", ""], stdin=b"\n", env=env)
        if not self.injected():
            self.skipTest("the program's malloc is not the C library's (a sanitizer's, say)")
        self.assertEqual((out, rc), (BANNER + b"Error: cannot allocate disk buffer\n", 1))
        self.assertEqual([line for line in self.stderr.splitlines() if not line.startswith(b"faultshim: malloc ")], [])
        self.assertEqual(sorted(os.listdir(self.dir)), ["F.ST0", "F.STV"])

    def test_interrupted_and_partial_transfers_complete(self):
        for fault in SURVIVED:
            with self.subTest(fault):
                rc, out = self.merge(fault)
                self.assertTrue(self.injected(), "no fault was injected")
                self.assertEqual(out, BANNER + dialogue(b"F.ST", [b"F.ST0"], len(IMAGE)))
                self.assertEqual(rc, 0)
                self.assertEqual((self.dir / "F.ST").read_bytes(), IMAGE)


@unittest.skipIf(WINDOWS or os.name != "posix", "POSIX resource limits and handles")
class HostFaults(ScratchCase):
    def setUp(self):
        super().setUp()
        self.paths = write_set(self.dir, "F.STV", volumes([P0, P1]))

    def test_file_size_limit(self):
        prlimit = shutil.which("prlimit")
        if not prlimit:
            self.skipTest("prlimit is missing")
        # At a chunk boundary the write after it fails; inside a chunk the
        # write falls short. Either way the output holds what fit.
        for limit, prompts in [(64000, []), (50000, []), (72000, [b"F.ST0"])]:
            with self.subTest(limit=limit):
                self.assertRun(["F.STV", ""], BANNER + dialogue(b"F.ST", prompts, error=WRITE_ERR), 1,
                               stdin=b"\n", prefix=[prlimit, "--fsize=%d" % limit])
                self.assertEqual((self.dir / "F.ST").read_bytes(), IMAGE[:limit])

    def check_blind_merge(self, **popen):
        rc, _, err = run(command(["F.STV", ""]), b"\n", cwd=self.dir, **popen)
        self.assertEqual(err, b"")
        self.assertEqual(rc, 0)
        self.assertEqual((self.dir / "F.ST").read_bytes(), IMAGE)

    def test_standard_output_full(self):
        with open("/dev/full", "wb") as full:
            self.check_blind_merge(stdout=full)

    def test_standard_output_closed(self):
        self.check_blind_merge(stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))

    def test_standard_output_closed_with_standard_input(self):
        # With 0 and 1 both closed, the volume and the output would take
        # their numbers, and the dialogue would be printed into the image.
        rc, _, err = run(command(["F.STV", ""]), None, cwd=self.dir, stdout=subprocess.DEVNULL,
                         preexec_fn=lambda: (os.close(0), os.close(1)))
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual((self.dir / "F.ST").read_bytes(), IMAGE)

    def test_standard_handles_closed_and_no_handle_to_spare(self):
        # Started with standard handles closed, the program holds 0, 1 and 2
        # on /dev/null. Under a limit of four handles the volume then takes 3
        # and the output finds none left: the run must fail, with no image
        # made. A volume or an output on 0, 1 or 2 would let it through, and
        # printing could go into the image.
        prlimit = shutil.which("prlimit")
        if not prlimit:
            self.skipTest("prlimit is missing")
        for closed in [(2,), (1, 2), (0, 1, 2)]:
            with self.subTest(closed=closed):
                rc, out, _ = run(command(["F.STV", ""], [prlimit, "--nofile=4"]), None if 0 in closed else b"\n",
                                 cwd=self.dir, stdout=subprocess.DEVNULL if 1 in closed else subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, preexec_fn=lambda: [os.close(fd) for fd in closed])
                if out is not None:
                    self.assertEqual(out, BANNER + dialogue(b"F.ST", error=b"Error: cannot create F.ST\n"))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.dir)), ["F.ST0", "F.STV"])

    def test_reader_of_standard_output_gone(self):
        r, w = os.pipe()
        os.close(r)
        try:
            self.check_blind_merge(stdout=w)
        finally:
            os.close(w)


if __name__ == "__main__":
    unittest.main()
