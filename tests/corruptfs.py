"""A FUSE file system over a directory that changes one byte of one write.

    /usr/bin/python3 corruptfs.py BACKING MOUNTPOINT NAME OFFSET LOG [ROOM]

Serves the files of BACKING at MOUNTPOINT, in the foreground, until it is
unmounted. The first write to the file NAME (in the top directory) that
covers byte OFFSET of that file stores that byte inverted, and says so, as
one line, in LOG; every other write, that file's later ones included, is
stored as it came. The kernel keeps the pages of a file across opens
(kernel_cache): a page that one write filled is held with the bytes the
program wrote, so only a read that goes past the cache to this file system
sees the changed byte.

With ROOM, FRSIZE,BSIZE,BYTES,RESERVED,FILES, it is a disk of BYTES bytes in
fragments of FRSIZE (f_frsize) that reports BSIZE as its block size
(f_bsize), FILES inodes (f_files), and RESERVED fragments fewer available
(f_bavail) than free (f_bfree); the files of BACKING take whole fragments
and nothing more, and a write past what is available fails with ENOSPC.
Give a NAME that is not there to change no byte.

It runs under the system's Python, which has Debian's python3-fusepy (the
module is fusepy there, fuse where it comes from pip).
"""

import errno
import os
import sys

try:
    import fusepy as fuse
except ImportError:
    import fuse


class CorruptFS(fuse.Operations):
    use_ns = True

    def __init__(self, root, name, offset, log, room=None):
        self.root, self.name, self.offset, self.log = root, "/" + name, offset, log
        self.done = False
        self.room = room and [int(v) for v in room.split(",")]

    def used(self, path=None, size=0):
        """The fragments the files take, path counted as size bytes."""
        frsize = self.room[0]
        total = 0
        for name in os.listdir(self.root):
            st = os.lstat(os.path.join(self.root, name))
            n = size if path == "/" + name else st.st_size
            total += -(-n // frsize)
        if path is not None and not os.path.exists(self.real(path)):
            total += -(-size // frsize)
        return total

    def real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime", "st_ctime",
                "st_atime_ns", "st_mtime_ns", "st_ctime_ns", "st_blocks", "st_blksize")
        return {k: getattr(st, k) for k in keys if hasattr(st, k)}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def statfs(self, path):
        if self.room:
            frsize, bsize, size, reserved, files = self.room
            free = max(0, size // frsize - self.used())
            return {"f_bsize": bsize, "f_frsize": frsize, "f_blocks": size // frsize, "f_bfree": free,
                    "f_bavail": max(0, free - reserved), "f_files": files, "f_ffree": files, "f_favail": files,
                    "f_flag": 0, "f_namemax": 255}
        sv = os.statvfs(self.real(path))
        keys = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_favail",
                "f_flag", "f_namemax")
        return {k: getattr(sv, k) for k in keys}

    def access(self, path, amode):
        if not os.access(self.real(path), amode):
            raise fuse.FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return os.open(self.real(path), flags & ~os.O_APPEND)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        if self.room:
            frsize, _, size, reserved, _ = self.room
            end = max(os.fstat(fh).st_size, offset + len(data))
            if self.used(path, end) > size // frsize - reserved:
                raise fuse.FuseOSError(errno.ENOSPC)
        if not self.done and path == self.name and offset <= self.offset < offset + len(data):
            self.done = True
            data = bytearray(data)
            data[self.offset - offset] ^= 0xFF
            with open(self.log, "a") as f:
                f.write("byte %d of %s changed in the write of %d bytes at %d\n"
                        % (self.offset, self.name[1:], len(data), offset))
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        os.unlink(self.real(path))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)


def main():
    root, mountpoint, name, offset, log = sys.argv[1:6]
    room = sys.argv[6] if len(sys.argv) > 6 else None
    fuse.FUSE(CorruptFS(root, name, int(offset), log, room), mountpoint, foreground=True, nothreads=True,
              kernel_cache=True, fsname="corruptfs")


if __name__ == "__main__":
    main()
