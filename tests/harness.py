"""Runs the built program in a scratch directory and spells out its dialogue.

KOLDERN names the merger and KOLSPLIT the splitter; KOLDERN_RUNNER, when set, is a command that runs
it (wine for the Windows build, dosrun.py for the DOS one), and KOLDERN_HOST
says which conventions it follows: with windows, dos or tos, '\\' between
directory and file and lines on standard output ending in CR LF; with dos
and tos also name buffers of 80 bytes. KOLDERN_TIME_SCALE stretches every deadline
(see deadline()).
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from tether import tied

PROGRAM = os.path.abspath(os.environ["KOLDERN"])
SPLITTER = os.environ.get("KOLSPLIT") and os.path.abspath(os.environ["KOLSPLIT"])
RUNNER = shlex.split(os.environ.get("KOLDERN_RUNNER", ""))
WINDOWS = os.environ.get("KOLDERN_HOST") == "windows"
DOS = os.environ.get("KOLDERN_HOST") == "dos"
# The TOS build follows DOS's conventions (names, text), but runs under Hatari
# (tosrun.py), not DOSBox: what only DOSBox or INT 21h can show is not for it.
TOS = os.environ.get("KOLDERN_HOST") == "tos"
SEP = b"\\" if WINDOWS or DOS or TOS else b"/"
NAMECAP = 80 if DOS or TOS else 4096  # bytes of a name buffer, its terminating zero included

# A run of a few volumes takes hundredths of a second here; every wait on the
# program gives it a few seconds more than that, so that a program that hangs,
# or ends before it prints what a test waits for, fails that test at once with
# what it printed so far. A host that starts the program slowly stretches
# every deadline by KOLDERN_TIME_SCALE: 1 by default for a native program, 3
# for one started through a runner (Wine, an emulator).
SCALE = float(os.environ.get("KOLDERN_TIME_SCALE") or (3 if RUNNER else 1))
GRACE = 5.0


def deadline(work=0.0):
    """Seconds to wait for a run that needs up to `work` seconds of its own
    on a native host: a few seconds more, stretched for a slow one."""
    return SCALE * (GRACE + work)


TIMEOUT = deadline()
POSIX = os.name == "posix"

# What the first wait that ran into its deadline said. A program that hangs
# or spins everywhere would make every later run wait out a deadline of its
# own, so from then on no run is started, and the suite stops after the test
# (ScratchCase.run): it fails within seconds, not minutes.
overdue = None


def past_deadline(message):
    """The failure of a wait that ran into its deadline; marks the program
    as one that hangs."""
    global overdue
    if overdue is None:
        overdue = message
    return AssertionError(message)

BANNER = b"KOLDERN - Merge .STV volumes into .ST file\nVersion 1.00\n\n"


def command(args, prefix=(), program=None):
    """The command line that runs a program (koldern unless program names
    another) with args."""
    return list(prefix) + RUNNER + [program or PROGRAM] + [os.fsdecode(a) for a in args]


def start(cmd, **popen):
    """Starts cmd in a session of its own, so that kill() can end it together
    with whatever it started (a runner's helpers, say), and tied to this
    process, so that it cannot outlive it. Call it from the main thread."""
    if overdue is not None:
        raise AssertionError("not run: an earlier run ran into its deadline")
    popen["preexec_fn"] = tied(popen.get("preexec_fn"))
    return subprocess.Popen(cmd, start_new_session=POSIX, **popen)


def kill(p):
    """Kills p and the rest of its session; call it before p is reaped."""
    try:
        if POSIX:
            os.killpg(p.pid, signal.SIGKILL)
        else:
            p.kill()
    except (ProcessLookupError, PermissionError):
        pass


def run(cmd, stdin=b"", timeout=None, **popen):
    """Runs cmd to its end and returns its status, standard output and
    standard error (None where not piped). At the deadline it is killed and
    the test fails with what it had printed."""
    timeout = TIMEOUT if timeout is None else timeout
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    p = start(cmd, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL, **popen)
    with p:
        try:
            out, err = p.communicate(stdin, timeout)
        except subprocess.TimeoutExpired as e:
            kill(p)
            out, err = e.output, e.stderr
            try:
                out, err = p.communicate(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                pass  # something outside the session holds its pipes
            raise past_deadline("still running after %gs; it printed %r, on standard error %r"
                                % (timeout, out, err)) from None
    return p.returncode, out, err


class Background:
    """The program running while a test talks to it. A thread collects what
    it prints, so that each wait for a text has a deadline; the test's
    cleanup kills the program and whatever it started."""

    def __init__(self, case, args, prefix=(), terminal=False, program=None, **popen):
        """With terminal, standard input and output are a pseudo-terminal
        that echoes nothing and adds no CR, so that what is read is exactly
        what the program printed, and send() types at it."""
        self.tty = None
        if terminal:
            import termios
            self.tty, slave = os.openpty()
            attrs = termios.tcgetattr(slave)
            attrs[1] &= ~termios.OPOST
            attrs[3] &= ~termios.ECHO
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
            popen.update(stdin=slave, stdout=slave)
        popen.setdefault("stdin", subprocess.PIPE)
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.DEVNULL)
        popen.setdefault("cwd", case.dir)
        try:
            self.p = start(command(args, prefix, program), **popen)
        finally:
            if terminal:
                os.close(slave)  # the program's end then ends the terminal
        self.seen, self.ended = b"", False
        self.changed = threading.Condition()
        case.addCleanup(self.close)
        self.reader = None
        out = self.tty if terminal else self.p.stdout and self.p.stdout.fileno()
        if out is not None:
            self.reader = threading.Thread(target=self.collect, args=(out,), daemon=True)
            self.reader.start()

    def collect(self, fd):
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            with self.changed:
                self.seen += chunk
                self.ended = not chunk
                self.changed.notify_all()
            if not chunk:
                return

    def expect(self, text, timeout=None):
        """Waits until the output ends with text; fails at the deadline, or
        when the output ends first, with what was printed so far."""
        timeout = TIMEOUT if timeout is None else timeout
        with self.changed:
            if not self.changed.wait_for(lambda: self.seen.endswith(text) or self.ended, timeout):
                raise past_deadline("no %r after %gs, only %r" % (text, timeout, self.seen))
            if not self.seen.endswith(text):
                raise AssertionError("ended before %r: %r" % (text, self.seen))

    def expect_more(self, text, n, timeout=None):
        """Waits until text has been printed n times and the output ends
        with it (True), or the output ends first (False); fails at the
        deadline."""
        timeout = TIMEOUT if timeout is None else timeout
        with self.changed:
            if not self.changed.wait_for(lambda: (self.seen.count(text) >= n and self.seen.endswith(text))
                                         or self.ended, timeout):
                raise past_deadline("no %r after %gs, only %r" % (text, timeout, self.seen))
            return self.seen.count(text) >= n and self.seen.endswith(text)

    def send(self, data):
        if self.tty is not None:
            os.write(self.tty, data)
            return
        try:
            self.p.stdin.write(data)
            self.p.stdin.flush()
        except BrokenPipeError:
            pass  # it has ended: the next wait says with what

    def wait(self, timeout=None):
        """Closes standard input and waits for the program's end and the end
        of its output; returns the exit status and the whole output."""
        timeout = TIMEOUT if timeout is None else timeout
        if self.p.stdin:
            self.p.stdin.close()
        try:
            status = self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            kill(self.p)
            raise past_deadline("still running after %gs; it printed %r" % (timeout, self.seen)) from None
        if self.reader:
            with self.changed:
                if not self.changed.wait_for(lambda: self.ended, timeout):
                    raise past_deadline("output still open after the end: %r" % self.seen)
        return status, self.seen

    def close(self):
        if self.p.poll() is None:
            kill(self.p)
        self.p.wait()
        for f in (self.p.stdin, self.p.stdout):
            if f:
                f.close()
        if self.tty is not None:
            # The terminal ends with the program; its reader then stops.
            if self.reader:
                self.reader.join(TIMEOUT)
            os.close(self.tty)


class FifoPeer:
    """The test's end of FIFOs that the program opens: a thread takes each
    job (path, mode, work) in turn, opens path in mode ("rb", or "wb"
    unbuffered) as soon as the program opens the other end, and calls
    work(file). With hold, the last file stays open until stop().

    A thread waiting to open a FIFO that the program never opens, because it
    ended early or hangs, would wait for ever: join() gives it a deadline, and
    stop(), also called by the test's cleanup, releases it by opening the
    other end itself."""

    def __init__(self, case, jobs, hold=False):
        self.stopping = threading.Event()
        self.path = self.mode = None
        self.thread = threading.Thread(target=self.work, args=(iter(jobs), hold), daemon=True)
        case.addCleanup(self.stop)
        self.thread.start()

    def work(self, jobs, hold):
        for path, mode, work in jobs:
            self.path, self.mode = path, mode
            try:
                with open(path, mode, buffering=0 if "w" in mode else -1) as f:
                    if self.stopping.is_set():
                        return
                    work(f)
                    if hold:
                        self.stopping.wait()
            except OSError:  # the program has gone: nobody reads, or writes
                return

    def join(self, timeout=None):
        """Waits for the last job; fails at the deadline."""
        timeout = TIMEOUT if timeout is None else timeout
        self.thread.join(timeout)
        if self.thread.is_alive():
            path = self.path
            self.stop()
            raise past_deadline("still at %s after %gs: the program never came to it" % (path, timeout))

    def stop(self):
        self.stopping.set()
        other = os.O_RDONLY if self.mode and "w" in self.mode else os.O_WRONLY
        end = time.monotonic() + TIMEOUT
        while self.thread.is_alive() and time.monotonic() < end:
            try:
                if self.path:
                    os.close(os.open(self.path, other | os.O_NONBLOCK))
            except OSError:
                pass  # the thread is not waiting in an open (yet)
            self.thread.join(0.01)


def screen(text):
    """Bytes as the program prints text on this host."""
    return text.replace(b"\n", b"\r\n") if WINDOWS or DOS or TOS else text


def dialogue(dest, prompts=(), total=None, error=b""):
    """The program's output for one image: dest is the output name, prompts
    the names of the further volumes asked for, then the total or an error."""
    out = b"Destination file name: " + dest + b"\n"
    for name in prompts:
        out += b"\nInsert disk with " + name + b"\nPress ENTER when ready..."
    if total is not None:
        out += b"\nTotal bytes = %d\n\n" % total
    return out + error


def out_name(directory, base):
    """The output name the program builds from a directory and a base."""
    if directory and not directory.endswith((b"/", SEP)):
        directory += SEP
    return directory + base + b".ST"


class ScratchCase(unittest.TestCase):
    """A test in a fresh directory of its own, removed afterwards."""

    def run(self, result=None):
        earlier = overdue
        outcome = super().run(result)
        if overdue is not None and earlier is None and result is not None:
            sys.stderr.write("\n%s ran into a deadline: the program hangs, the rest of the suite is not run\n"
                             % self.id())
            result.stop()
        return outcome

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="koldern-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return self.dir / os.fsdecode(name)

    def aside(self, name):
        """A path in a directory of the test's own beside the scratch one
        (which a TOS test's program sees as its drive C:), removed afterwards."""
        if not hasattr(self, "_aside"):
            self._aside = Path(tempfile.mkdtemp(prefix="koldern-aside-"))
            self.addCleanup(shutil.rmtree, self._aside, ignore_errors=True)
        return os.path.join(self._aside, name)

    def memory_dir(self, need=0):
        """A fresh directory in the tmpfs at /dev/shm, removed afterwards:
        there a hole reads back at no cost, while a disk's file system fills
        the page cache with its zeros, which a freshly started machine is slow
        to give. need is the bytes its files will really hold."""
        shm = Path("/dev/shm")
        if not shm.is_dir() or os.statvfs(shm).f_bavail * os.statvfs(shm).f_frsize < need + (64 << 20):
            self.skipTest("no tmpfs at /dev/shm with %d MiB free" % ((need >> 20) + 64))
        d = Path(tempfile.mkdtemp(prefix="koldern-", dir=shm))
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    def unprivileged(self):
        """A prefix that runs the program as nobody, in a directory open to it."""
        if os.geteuid() != 0:
            return []
        setpriv = "/usr/bin/setpriv"
        if not os.path.exists(setpriv):
            self.skipTest("running as root and setpriv is missing to drop privileges")
        # A change of user clears the signal that ties the program to the
        # test process (see tether.py): setpriv sets it again.
        prefix = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=keep"]
        if subprocess.run(prefix + ["test", "-x", command([])[-1]]).returncode != 0:
            self.skipTest("the program is not reachable for an unprivileged user")
        os.chmod(self.dir, 0o777)
        return prefix

    def run_prog(self, args, stdin=b"", prefix=(), timeout=None, program=None, **kw):
        """Runs the program (koldern unless program names another), with a
        deadline; returns its exit status and standard output, and keeps its
        standard error in self.stderr."""
        kw.setdefault("cwd", self.dir)
        rc, out, self.stderr = run(command(args, prefix, program), stdin, timeout, **kw)
        return rc, out

    def assertRun(self, args, stdout, status, stdin=b"", stderr=b"", **kw):
        """Runs the program and compares status and exact output. The
        program writes nothing to standard error, so anything there (a
        sanitizer's report, say) fails the test."""
        rc, out = self.run_prog(args, stdin, **kw)
        self.assertEqual(out, screen(stdout))
        self.assertEqual(self.stderr, stderr)
        self.assertEqual(rc, status)
        return out

    def snapshot(self):
        """Every file in the scratch directory with its bytes."""
        return {p.name: p.read_bytes() for p in self.dir.iterdir() if p.is_file()}
