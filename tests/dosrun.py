"""Runs a DOS program in DOSBox as if it were a native one:

    dosrun.py PROGRAM [ARG...]

The current directory is drive C: and the current drive; the program, its
input, its output and a batch file that runs it lie on drive D:, a directory
of their own, so that C: holds only what the test put there. Standard input
is read here in full and given to the program from a file; the program's
standard output is printed here byte for byte, and its exit status is this
script's. DOSBox runs headless, without sound, at fixed speed, and is killed
after TIMEOUT seconds: a program waiting for a key would wait for ever. With
DOSRUN_FLOPPY set to a floppy disk image, that image is drive A:; DOSBox
writes to it. DOSRUN_VERSION (say 3.20) is the DOS version DOSBox reports.
With DOSRUN_HOOK set to int21hook.com, the program runs under that hook on
INT 21h (which reads what to do from C:\HOOK.TXT). With DOSRUN_ALIAS set to
a drive letter, that drive is the current directory too, mounted apart from
C:, so that each file there has two canonical names.

DOS limits what can be passed: the command tail holds 126 characters, and
< > | " cannot be part of an argument. An empty argument, or one with blanks,
is passed in double quotes. A runner error (DOSBox missing, killed, or no
status) is reported on standard error with status 125.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from tether import tied

DOSBOX = os.environ.get("KOLDERN_DOSBOX", "dosbox")
TIMEOUT = 30
TAILMAX = 126

CONF = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=4
[cpu]
core=normal
cycles=fixed 50000
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
[ipx]
ipx=false
[autoexec]
"""


def fail(message, log=None):
    sys.stderr.write("dosrun: %s\n" % message)
    if log is not None and log.exists():
        sys.stderr.write(log.read_text(errors="replace")[-2000:])
    sys.exit(125)


def dos_arg(arg):
    """One argument as the command tail carries it (bytes)."""
    arg = os.fsencode(arg)
    if any(c in arg for c in b'<>|"\r\n'):
        fail("cannot pass %r to a DOS program" % arg)
    if not arg or b" " in arg or b"\t" in arg:
        arg = b'"' + arg + b'"'
    return arg


def batch(program, tail, version, hook=False):
    """RUN.BAT: the run, then its status into D:\\RC.TXT. A redirection
    holds for its whole line, even after a false IF, so each status has its
    own label."""
    lines = [b"@echo off"]
    if version:
        lines.append(b"ver set " + version.replace(".", " ").encode())
    run = b"D:\\HOOK.COM" if hook else b"D:\\" + program  # which runs D:\PROGRAM.COM
    lines.append(run + tail.replace(b"%", b"%%") + b" <D:\\IN.TXT >D:\\OUT.TXT")
    lines += [b"if errorlevel %d goto s%d" % (n, n) for n in range(255, 0, -1)]
    lines += [b"echo 0 >D:\\RC.TXT", b"goto done"]
    for n in range(255, 0, -1):
        lines += [b":s%d" % n, b"echo %d >D:\\RC.TXT" % n, b"goto done"]
    lines += [b":done", b"exit"]
    return b"\r\n".join(lines) + b"\r\n"


def main():
    if len(sys.argv) < 2:
        fail("usage: dosrun.py PROGRAM [ARG...]")
    program = Path(sys.argv[1])
    tail = b"".join(b" " + dos_arg(a) for a in sys.argv[2:])
    if len(tail) > TAILMAX:
        fail("command tail of %d characters, DOS holds %d" % (len(tail), TAILMAX))
    if shutil.which(DOSBOX) is None:
        fail("%s not found (Debian: apt-get install dosbox)" % DOSBOX)
    stdin = sys.stdin.buffer.read() if sys.stdin else b""

    with tempfile.TemporaryDirectory(prefix="dosrun-") as tmp:
        d = Path(tmp) / "d"
        d.mkdir()
        name = b"PROGRAM" + program.suffix.upper().encode()
        shutil.copyfile(program, d / os.fsdecode(name))
        (d / "IN.TXT").write_bytes(stdin)
        hook = os.environ.get("DOSRUN_HOOK")
        if hook:
            shutil.copyfile(hook, d / "HOOK.COM")
        (d / "RUN.BAT").write_bytes(batch(name, tail, os.environ.get("DOSRUN_VERSION"), bool(hook)))
        conf = Path(tmp) / "dosbox.conf"
        conf.write_text(CONF)
        log = Path(tmp) / "dosbox.log"
        # DOSBox keeps a settings file under HOME: a throw-away one here.
        env = dict(os.environ, HOME=tmp, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        cmd = [DOSBOX, "-conf", str(conf), "-c", 'mount c "%s"' % os.getcwd(), "-c", 'mount d "%s"' % d]
        if os.environ.get("DOSRUN_FLOPPY"):
            cmd += ["-c", 'imgmount a "%s" -t floppy' % os.path.abspath(os.environ["DOSRUN_FLOPPY"])]
        if os.environ.get("DOSRUN_ALIAS"):
            cmd += ["-c", 'mount %s "%s"' % (os.environ["DOSRUN_ALIAS"], os.getcwd())]
        cmd += ["-c", "c:", "-c", "D:\\RUN.BAT", "-exit"]
        # DOSBox stays in this script's process group, so that a test that
        # kills the group at its deadline ends DOSBox too; and it ends with
        # this script, however that ends.
        with open(log, "wb") as out:
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env,
                                 preexec_fn=tied())
            try:
                p.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                fail("DOSBox killed after %d s" % TIMEOUT, log)
        rc = d / "RC.TXT"
        if not rc.exists():
            fail("the batch file left no status", log)
        status = int(rc.read_bytes().split()[0])
        sys.stdout.buffer.write((d / "OUT.TXT").read_bytes())
        sys.stdout.flush()
        sys.exit(status)


if __name__ == "__main__":
    main()
