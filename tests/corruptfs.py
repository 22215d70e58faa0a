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

It runs under the system's Python, as passfs.py says.
"""

import errno
import os
import sys

from passfs import PassFS, fuse


class CorruptFS(PassFS):
    def __init__(self, root, name, offset, log, room=None):
        super().__init__(root)
        self.name, self.offset, self.log = "/" + name, offset, log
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

    def statfs(self, path):
        if self.room:
            frsize, bsize, size, reserved, files = self.room
            free = max(0, size // frsize - self.used())
            return {"f_bsize": bsize, "f_frsize": frsize, "f_blocks": size // frsize, "f_bfree": free,
                    "f_bavail": max(0, free - reserved), "f_files": files, "f_ffree": files, "f_favail": files,
                    "f_flag": 0, "f_namemax": 255}
        return super().statfs(path)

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


def main():
    root, mountpoint, name, offset, log = sys.argv[1:6]
    room = sys.argv[6] if len(sys.argv) > 6 else None
    fuse.FUSE(CorruptFS(root, name, int(offset), log, room), mountpoint, foreground=True, nothreads=True,
              kernel_cache=True, fsname="corruptfs")


if __name__ == "__main__":
    main()
