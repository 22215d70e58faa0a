"""Runs a TOS program under Hatari as if it were a native one:

    tosrun.py PROGRAM [ARG...]

Hatari emulates a 512 KB Atari ST with the EmuTOS ROM (KOLDERN_EMUTOS),
headless, without sound, fast-forwarded. The current directory is drive C:
(Hatari's GEMDOS drive, new names in capitals as DOS makes them) and the
current drive; the program, its input, its output and the launcher
(TOSRUN_LAUNCHER: toslaunch.prg, built with the programs) lie on drive D:, a
directory of their own, so that C: holds only what the test put there.
Hatari starts the launcher after boot; it sets up standard input and output
by Fforce, runs the program with the command tail and ends Hatari with the
program's exit status (NatFeats NF_EXIT), which is this script's. Standard
input is read here in full and given to the program from a file; the
program's standard output is printed here byte for byte, as it comes. Hatari is killed
after TIMEOUT seconds: a program waiting for a key would wait for ever. A
program that crashes (EmuTOS's panic: an address error, an illegal
instruction) ends the run at once with status 124 and EmuTOS's report on
standard error.

With TOSRUN_FLOPPY set to a floppy disk image, that image is drive A:,
writable. With TOSRUN_FIFO set to a path, Hatari reads commands from that
FIFO (--cmd-fifo), so that a test can change the disk in A: while the
program runs; standard input is then the ST's keyboard, typed at through the
same FIFO (hatari-event keypress), and this script's own is not read. TOSRUN_TIMEOUT overrides the watchdog's seconds. With
TOSRUN_TICKS set to a path, the run's length in emulated time (the ST's
200 Hz ticks, as the launcher measured it around the program) is written
there in decimal. With TOSRUN_DIR set to a directory of the ST's ("A:\\SUB"),
the program starts there; by default in C:\\. With TOSRUN_ACSI set to a hard
disk image, that disk is ACSI unit 0, whose partition EmuTOS makes drive C:
in place of the test's directory. TOSRUN_HATARI_ARGS adds options of
Hatari's own to its command line, split at blanks ("--parse FILE" to run
its debugger's commands, "--trace scsi_cmd" to log the disk's commands).

The command tail holds 127 characters, and " cannot be part of an argument;
an empty argument, or one with blanks, is passed in double quotes. A runner
error (Hatari or the ROM missing, killed, or the launcher failing) is
reported on standard error with status 125.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from tether import tied

HATARI = os.environ.get("KOLDERN_HATARI", "hatari")
ROM = os.environ.get("KOLDERN_EMUTOS", "")
LAUNCHER = os.environ.get("TOSRUN_LAUNCHER", "")
TIMEOUT = float(os.environ.get("TOSRUN_TIMEOUT") or 60)
# The machine: a 520 ST (8 MHz 68000, 512 KB) unless TOSRUN_MACHINE says
# "MACHINE CPULEVEL MEMSIZE" as Hatari takes them ("ste 3 1" for an STE
# with a 68030 and 1 MB).
MACHINE, CPULEVEL, MEMSIZE = (os.environ.get("TOSRUN_MACHINE") or "st 0 0").split()
TAILMAX = 127
CRASHED = 124  # the status of a run that EmuTOS reported crashed


def fail(message, log=None):
    sys.stderr.write("tosrun: %s\n" % message)
    if log is not None and log.exists():
        sys.stderr.write(log.read_text(errors="replace")[-2000:])
    sys.exit(125)


def tos_arg(arg):
    """One argument as the command tail carries it (bytes)."""
    arg = os.fsencode(arg)
    if any(c in arg for c in b'"\r\n\0'):
        fail("cannot pass %r to a TOS program" % arg)
    if not arg or b" " in arg or b"\t" in arg:
        arg = b'"' + arg + b'"'
    return arg


def hatari_command(drives, auto, floppy=None, fifo=None):
    """Hatari's command line: the ST, its ROM, the drives, the program started after boot."""
    cmd = [HATARI, "--tos", ROM, "--machine", MACHINE, "--memsize", MEMSIZE, "--cpulevel", CPULEVEL, "--sound", "off",
           "--confirm-quit", "no", "--fast-forward", "yes", "--natfeats", "yes", "--fast-boot", "yes",
           "--gemdos-case", "upper", "--harddrive", str(drives), "--auto", auto, "--log-level", "error",
           "--alert-level", "fatal"]
    if floppy:
        cmd += ["--disk-a", floppy, "--protect-floppy", "off"]
    if fifo:
        cmd += ["--cmd-fifo", fifo]
    if os.environ.get("TOSRUN_ACSI"):
        cmd += ["--acsi", "0=" + os.path.abspath(os.environ["TOSRUN_ACSI"])]
    cmd += os.environ.get("TOSRUN_HATARI_ARGS", "").split()
    return cmd


def environment(home):
    # Hatari keeps its settings under HOME: a throw-away one here.
    return dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")


def watch(p, log, out):
    """Hatari's exit status, once it ends. EmuTOS reports a program's crash
    (an address error, an illegal instruction: what a 68000 refuses) as a
    panic on the console, which Hatari's native features copy to the log,
    and then waits for ever: the panic ends the run at once with status
    CRASHED and the report on standard error."""
    end = time.monotonic() + TIMEOUT
    shown = 0
    while True:
        try:
            status = p.wait(0.1)
        except subprocess.TimeoutExpired:
            status = None
        shown = show(out, shown)
        if status is not None:
            return status
        report = log.read_bytes()
        at = report.find(b"Panic: ")
        if at >= 0 or time.monotonic() > end:
            if at >= 0:
                time.sleep(0.5)  # the rest of the report
            p.kill()
            p.wait()
            if at < 0:
                fail("Hatari killed after %g s" % TIMEOUT, log)
            sys.stderr.write("tosrun: the program crashed\n")
            sys.stderr.write(log.read_bytes()[at:].decode(errors="replace"))
            sys.exit(CRASHED)


def show(out, shown):
    """Prints what the program has written to out past the first shown
    bytes, as it comes (Hatari writes the file's bytes to the host at
    once); returns how many have been printed."""
    try:
        with open(out, "rb") as f:
            f.seek(shown)
            more = f.read()
    except FileNotFoundError:
        return shown
    if more:
        sys.stdout.buffer.write(more)
        sys.stdout.flush()
    return shown + len(more)


def main():
    if len(sys.argv) < 2:
        fail("usage: tosrun.py PROGRAM [ARG...]")
    program = Path(sys.argv[1])
    tail = b"".join(b" " + tos_arg(a) for a in sys.argv[2:])
    if len(tail) > TAILMAX:
        fail("command tail of %d characters, TOS holds %d" % (len(tail), TAILMAX))
    if shutil.which(HATARI) is None:
        fail("%s not found (Debian: apt-get install hatari)" % HATARI)
    if not ROM or not os.path.exists(ROM):
        fail("no EmuTOS ROM at %r (KOLDERN_EMUTOS)" % ROM)
    if not LAUNCHER or not os.path.exists(LAUNCHER):
        fail("no launcher at %r (TOSRUN_LAUNCHER)" % LAUNCHER)
    # Read in full before the run, so that a test's pipe never waits on it.
    stdin = sys.stdin.buffer.read() if sys.stdin and not os.environ.get("TOSRUN_FIFO") else b""

    with tempfile.TemporaryDirectory(prefix="tosrun-") as tmp:
        drives = Path(tmp) / "drives"
        d = drives / "D"
        d.mkdir(parents=True)
        # Hatari makes each one-letter directory of --harddrive a drive.
        if not os.environ.get("TOSRUN_ACSI"):
            (drives / "C").symlink_to(os.getcwd())
        name = b"PROGRAM" + program.suffix.upper().encode()
        shutil.copyfile(program, d / os.fsdecode(name))
        shutil.copyfile(LAUNCHER, d / "LAUNCH.PRG")
        if not os.environ.get("TOSRUN_FIFO"):
            (d / "IN.TXT").write_bytes(stdin)
        (d / "RUN.INF").write_bytes(b"D:\\" + name + b"\n" + tail)
        if os.environ.get("TOSRUN_DIR"):
            (d / "DIR.INF").write_bytes(os.fsencode(os.environ["TOSRUN_DIR"]))
        log = Path(tmp) / "hatari.log"
        floppy = os.environ.get("TOSRUN_FLOPPY")
        cmd = hatari_command(drives, "D:\\LAUNCH.PRG", floppy and os.path.abspath(floppy),
                             os.environ.get("TOSRUN_FIFO"))
        # Hatari stays in this script's process group, so that a test that
        # kills the group at its deadline ends Hatari too; and it ends with
        # this script, however that ends.
        with open(log, "wb") as out:
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 env=environment(tmp), preexec_fn=tied())
            status = watch(p, log, d / "OUT.TXT")
        if status == 125 or not (d / "OUT.TXT").exists():
            fail("the launcher failed (status %d)" % status, log)
        if os.environ.get("TOSRUN_TICKS") and (d / "TICKS.TXT").exists():
            shutil.copyfile(d / "TICKS.TXT", os.environ["TOSRUN_TICKS"])
        sys.exit(status)


if __name__ == "__main__":
    main()
