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

It runs under the system's Python, as passfs.py says.
"""

import hashlib
import os
import string
import sys

from passfs import PassFS, fuse

FOLD = str.maketrans(string.ascii_uppercase, string.ascii_lowercase)


def spelling_ino(path):
    """The inode number of a spelling: the same for the same path, and, but
    for a collision in 2^56, another for any other, however it folds. The
    top directory keeps 1, the number the kernel gives it."""
    if path.strip("/") == "":
        return 1
    return int.from_bytes(hashlib.blake2b(path.encode("utf-8", "surrogateescape"), digest_size=7).digest(),
                          "little") | 2


class FoldFS(PassFS):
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
        attrs = super().getattr(path, fh)
        attrs["st_ino"] = spelling_ino(path)
        return attrs


# A new name is created as spelled: the kernel creates only what its lookup
# did not find, and real() then leaves the name as it is.


def main():
    root, mountpoint = sys.argv[1:]
    # use_ino: stat shows the numbers made here, not the kernel's own.
    fuse.FUSE(FoldFS(root), mountpoint, foreground=True, nothreads=True, use_ino=True, fsname="foldfs")


if __name__ == "__main__":
    main()
