"""Programs the tests start end with the process that started them.

A test process killed from outside (by CTest at its time limit, say) cannot
clean up, and what it started in sessions of their own would keep running,
some of them spinning a processor each. On Linux the kernel sends a process
a chosen signal when its parent ends: tied() gives the preexec_fn that asks
for SIGKILL. The signal comes when the thread that started the child ends,
so a program is started from the thread that lives as long as the test (the
main thread). Elsewhere nothing is tied.
"""

import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True) if sys.platform.startswith("linux") else None


def tie(parent):
    """Has this process killed when its parent, pid parent, ends."""
    if _libc is None:
        return
    if _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
    if os.getppid() != parent:  # it ended before the tie held
        os._exit(126)


def tied(then=None):
    """A preexec_fn for subprocess.Popen that ties the child to this
    process, then calls then() (another preexec_fn) if given. Where nothing
    can be tied it is then itself (None on Windows, which has no preexec_fn)."""
    if _libc is None:
        return then
    parent = os.getpid()

    def preexec():
        tie(parent)
        if then is not None:
            then()

    return preexec


if __name__ == "__main__":
    # tether.py PROGRAM [ARG...]: runs PROGRAM tied to the parent of this
    # script, for a program that a shell starts.
    tie(os.getppid())
    os.execv(sys.argv[1], sys.argv[1:])
