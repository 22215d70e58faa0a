"""A FUSE file system over a directory that folds case, as a FAT disk does.

    /usr/bin/python3 foldfs.py BACKING MOUNTPOINT

Serves the files of BACKING at MOUNTPOINT, in the foreground, until it is
unmounted. A name matches an entry of its directory whatever the case of
its ASCII letters (the entry spelled exactly as asked, if there is one,
else the first that matches in sorted order); a new file or directory keeps
the spelling it was created with. Each spelling has an inode number of its
own, made from the path as it was asked for, not from the file: two
spellings of one file look like two files to stat, as on Debian's fusefat,
and only their bytes show that they are one.

It runs under the system's Python, which has Debian's python3-fusepy (the
module is fusepy there, fuse where it comes from pip).
"""

import errno
import hashlib
import os
import string
import sys

try:
    import fusepy as fuse
except ImportError:
    import fuse

FOLD = str.maketrans(string.ascii_uppercase, string.ascii_lowercase)


def spelling_ino(path):
    """The inode number of a spelling: the same for the same path, and, but
    for a collision in 2^56, another for any other, however it folds. The
    top directory keeps 1, the number the kernel gives it."""
    if path.strip("/") == "":
        return 1
    return int.from_bytes(hashlib.blake2b(path.encode("utf-8", "surrogateescape"), digest_size=7).digest(),
                          "little") | 2


class FoldFS(fuse.Operations):
    use_ns = True

    def __init__(self, root):
        self.root = root

    def entry(self, directory, name):
        """The entry of directory that name matches, or name itself when
        none does (what a new file is then created as)."""
        if os.path.lexists(os.path.join(directory, name)):
            return name
        try:
            entries = sorted(os.listdir(directory))
        except OSError:
            return name  # no such directory: the call on it says so
        folded = name.translate(FOLD)
        for e in entries:
            if e.translate(FOLD) == folded:
                return e
        return name

    def real(self, path):
        here = self.root
        for part in path.split("/"):
            if part:
                here = os.path.join(here, self.entry(here, part))
        return here

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks", "st_blksize")
        attrs = {k: getattr(st, k) for k in keys}
        # use_ns: fusepy takes the times in nanoseconds.
        attrs.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        attrs["st_ino"] = spelling_ino(path)
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def statfs(self, path):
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
        # The kernel creates only what its lookup did not find, so this is
        # a new name, kept as spelled.
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fh, length)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        os.unlink(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))


def main():
    root, mountpoint = sys.argv[1:]
    # use_ino: stat shows the numbers made here, not the kernel's own.
    fuse.FUSE(FoldFS(root), mountpoint, foreground=True, nothreads=True, use_ino=True, fsname="foldfs")


if __name__ == "__main__":
    main()
