// Preloaded into the program by the fault tests: makes chosen read, write or
// close calls on files (handles 3 and up, never the console) fail or fall
// short, and says on standard error each time it does, so that a test can
// tell that its fault was really met.
//
// KOLDERN_FAULT=OP:N:KIND[,OP:N:KIND...]: OP is read, write, close or fsync; N the
// call to hit, counted from 1 for each OP, or "all" for every call; KIND is
// EIO, EINTR (nothing transferred, as if a signal came first), short (only
// half of the bytes asked for, at least one) or zero (no bytes at all). An
// fsync may also fail with EROFS, EINVAL or ENOTSUP, the answers of a file
// system gone read-only and of a handle with nothing to sync.
// A close may also be "fifo": the file is closed, then a FIFO takes its
// name, as another program could put one there.
// KOLDERN_TRACE=1 reports every read and write on a file with its size, and
// every fsync and close of one.
// OP may also be open (of any file, with EIO or EINTR), malloc (with
// ENOMEM: no memory), fstat (of a file, with EIO, as a volume on a network
// file system may answer) or statvfs (the room of a file's file system, with
// EIO or EINTR) or unlink (of any name, with EIO or EROFS: a disk that
// cannot take the file away) or fadvise (posix_fadvise, with EIO); none of
// them is traced.
// KOLDERN_DISK=BYTES:BLOCK makes the file system of every file (handles 3
// and up) a disk of BYTES bytes in blocks of BLOCK that holds the files of
// that file's directory: its room is what they leave, each taking whole
// blocks and nothing more, as on FAT. A test changes the disk by moving the
// files out of the directory.

// A program built for large files calls open64 (and __open64_2) where
// another calls open (and __open_2); this library stands in for all of them,
// so it sees the C library's names as they are, whatever the build asks for
// the program, and hands each call on to the function of the same name.
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "faultorders.h"

namespace
{

enum op { READ, WRITE, CLOSE, FSYNC, OPEN, MALLOC, FSTAT, STATVFS, UNLINK, FADVISE };
enum kind {
    NONE,
    FAIL_EIO,
    FAIL_EINTR,
    SHORT,
    ZERO,
    FAIL_ENOMEM,
    FAIL_EROFS,
    FAIL_EINVAL,
    FAIL_ENOTSUP,
    TO_FIFO
};
const char *const opname[] = {"read",   "write", "close",   "fsync",  "open",
                              "malloc", "fstat", "statvfs", "unlink", "fadvise"};
const char *const kindname[] = {"",       "EIO",   "EINTR",  "short",   "zero",
                                "ENOMEM", "EROFS", "EINVAL", "ENOTSUP", "fifo"};
unsigned calls[10]; // calls on files so far, per OP, retries included

kind parse_kind(const char *s)
{
    for (int k = FAIL_EIO; k <= TO_FIFO; k++)
        if (strcmp(s, kindname[k]) == 0)
            return static_cast<kind>(k);
    return NONE;
}

// What to do with this call. With "all:EINTR" every other call fails, so
// each transfer is interrupted once before it goes through.
kind fault_for(op o)
{
    unsigned n = ++calls[o];
    kind k = NONE;
    fault_orders(opname[o], [&](unsigned long call, const char *what) {
        kind c = parse_kind(what);
        if (call == 0 ? c != FAIL_EINTR || n % 2 == 1 : call == n)
            k = c;
        return k != NONE;
    });
    return k;
}

// Writes one line on standard error, past this library's own write.
void say(const char *fmt, ...)
{
    char msg[80];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    static auto real_write =
        reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
    if (n > 0 && real_write(2, msg, static_cast<size_t>(n)) < 0)
        return;
}

// The transfer of read or write, with the fault applied.
template <typename F> ssize_t transfer(op o, int fd, size_t n, F real)
{
    kind k = fd >= 3 ? fault_for(o) : NONE;
    if (fd >= 3 && getenv("KOLDERN_TRACE"))
        say("faultshim: %s of %zu\n", opname[o], n);
    if (k != NONE)
        say("faultshim: %s %u %s\n", opname[o], calls[o], kindname[k]);
    switch (k) {
    case FAIL_EIO:
    case FAIL_EINTR:
        errno = k == FAIL_EIO ? EIO : EINTR;
        return -1;
    case SHORT:
        return real(n > 1 ? n / 2 : n);
    case ZERO:
        return 0;
    default:
        return real(n);
    }
}

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    static auto real = reinterpret_cast<ssize_t (*)(int, void *, size_t)>(dlsym(RTLD_NEXT, "read"));
    return transfer(READ, fd, n, [&](size_t m) { return real(fd, buf, m); });
}

extern "C" ssize_t __read_chk(int fd, void *buf, size_t n, size_t)
{
    return read(fd, buf, n);
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    static auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
    return transfer(WRITE, fd, n, [&](size_t m) { return real(fd, buf, m); });
}

extern "C" int fsync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    static const int fails[] = {0, EIO, EINTR, 0, 0, 0, EROFS, EINVAL, ENOTSUP};
    kind k = fd >= 3 ? fault_for(FSYNC) : NONE;
    if (fd >= 3 && getenv("KOLDERN_TRACE"))
        say("faultshim: fsync\n");
    if (fails[k]) {
        say("faultshim: fsync %u %s\n", calls[FSYNC], kindname[k]);
        errno = fails[k];
        return -1;
    }
    return real(fd);
}

namespace
{

// fstat and fstat64 in one: the stat buffers differ on some 32-bit hosts.
template <typename S> int faulty_fstat(const char *name, int fd, S *st)
{
    if (fd >= 3 && fault_for(FSTAT) == FAIL_EIO) {
        say("faultshim: fstat %u EIO\n", calls[FSTAT]);
        errno = EIO;
        return -1;
    }
    return reinterpret_cast<int (*)(int, S *)>(dlsym(RTLD_NEXT, name))(fd, st);
}

} // namespace

extern "C" int fstat(int fd, struct stat *st)
{
    return faulty_fstat("fstat", fd, st);
}

extern "C" int fstat64(int fd, struct stat64 *st)
{
    return faulty_fstat("fstat64", fd, st);
}

namespace
{

// The bytes the files of fd's directory take on a disk of blocks of block.
bool used_by_directory(int fd, unsigned long long block, unsigned long long *used)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (!slash)
        return false;
    *slash = 0;
    DIR *d = opendir(path[0] ? path : "/");
    if (!d)
        return false;
    *used = 0;
    // The 64-bit forms: this library is built without large-file offsets,
    // and on a 32-bit host the others fail on a file system whose inode
    // numbers or directory offsets need more than 32 bits.
    for (dirent64 *e; (e = readdir64(d));) {
        struct stat64 st;
        if (fstatat64(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            *used += (static_cast<unsigned long long>(st.st_size) + block - 1) / block * block;
    }
    closedir(d);
    return true;
}

// fstatvfs and fstatvfs64 in one, as fstat above.
template <typename S> int faulty_statvfs(const char *name, int fd, S *st)
{
    kind k = fd >= 3 ? fault_for(STATVFS) : NONE;
    if (k == FAIL_EIO || k == FAIL_EINTR) {
        say("faultshim: statvfs %u %s\n", calls[STATVFS], kindname[k]);
        errno = k == FAIL_EIO ? EIO : EINTR;
        return -1;
    }
    unsigned long long bytes, block, used;
    const char *disk = getenv("KOLDERN_DISK");
    if (fd < 3 || !disk || sscanf(disk, "%llu:%llu", &bytes, &block) != 2 || block == 0)
        return reinterpret_cast<int (*)(int, S *)>(dlsym(RTLD_NEXT, name))(fd, st);
    if (!used_by_directory(fd, block, &used)) {
        errno = EIO;
        return -1;
    }
    memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = block;
    st->f_blocks = bytes / block;
    st->f_bfree = st->f_bavail = used < bytes ? (bytes - used) / block : 0;
    return 0;
}

} // namespace

extern "C" int fstatvfs(int fd, struct statvfs *st)
{
    return faulty_statvfs("fstatvfs", fd, st);
}

extern "C" int fstatvfs64(int fd, struct statvfs64 *st)
{
    return faulty_statvfs("fstatvfs64", fd, st);
}

extern "C" int posix_fadvise(int fd, off_t off, off_t len, int advice)
{
    static auto real = reinterpret_cast<int (*)(int, off_t, off_t, int)>(dlsym(RTLD_NEXT, "posix_fadvise"));
    if (fault_for(FADVISE) == FAIL_EIO) {
        say("faultshim: fadvise %u EIO\n", calls[FADVISE]);
        return EIO; // the error itself, not -1 and errno
    }
    return real(fd, off, len, advice);
}

extern "C" int posix_fadvise64(int fd, off64_t off, off64_t len, int advice)
{
    static auto real =
        reinterpret_cast<int (*)(int, off64_t, off64_t, int)>(dlsym(RTLD_NEXT, "posix_fadvise64"));
    if (fault_for(FADVISE) == FAIL_EIO) {
        say("faultshim: fadvise %u EIO\n", calls[FADVISE]);
        return EIO;
    }
    return real(fd, off, len, advice);
}

extern "C" int unlink(const char *name)
{
    static auto real = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_NEXT, "unlink"));
    kind k = fault_for(UNLINK);
    if (k == FAIL_EIO || k == FAIL_EROFS) {
        say("faultshim: unlink %u %s\n", calls[UNLINK], kindname[k]);
        errno = k == FAIL_EIO ? EIO : EROFS;
        return -1;
    }
    return real(name);
}

extern "C" int close(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    kind k = fd >= 3 ? fault_for(CLOSE) : NONE;
    if (fd >= 3 && getenv("KOLDERN_TRACE"))
        say("faultshim: close\n");
    char link[64], path[4096] = "";
    if (k == TO_FIFO) {
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        path[n > 0 ? n : 0] = 0;
    }
    int r = real(fd);
    static auto real_unlink = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_NEXT, "unlink"));
    if (k == TO_FIFO && path[0] && real_unlink(path) == 0 && mkfifo(path, 0666) == 0)
        say("faultshim: close %u fifo\n", calls[CLOSE]); // the file closed is now a FIFO of its name
    if (k == FAIL_EIO) {
        // The handle is gone, as after a failed close on a real device.
        say("faultshim: close %u EIO\n", calls[CLOSE]);
        errno = EIO;
        return -1;
    }
    return r;
}

namespace
{

using open_fn = int (*)(const char *, int, ...);

// Opens of any file: an interrupted one fails before it reaches the system.
int faulty_open(open_fn real, const char *name, int flags, mode_t mode)
{
    kind k = fault_for(OPEN);
    if (k == FAIL_EIO || k == FAIL_EINTR) {
        say("faultshim: open %u %s\n", calls[OPEN], kindname[k]);
        errno = k == FAIL_EIO ? EIO : EINTR;
        return -1;
    }
    return real(name, flags, mode);
}

mode_t mode_arg(int flags, va_list ap)
{
    return flags & (O_CREAT | O_TMPFILE) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

open_fn real_open(const char *name)
{
    return reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int open(const char *name, int flags, ...)
{
    static open_fn real = real_open("open");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return faulty_open(real, name, flags, mode);
}

extern "C" int open64(const char *name, int flags, ...)
{
    static open_fn real = real_open("open64");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return faulty_open(real, name, flags, mode);
}

extern "C" int __open_2(const char *name, int flags)
{
    static open_fn real = real_open("open");
    return faulty_open(real, name, flags, 0);
}

extern "C" int __open64_2(const char *name, int flags)
{
    static open_fn real = real_open("open64");
    return faulty_open(real, name, flags, 0);
}

// Allocations, taken from the C library's own allocator. A report may itself
// allocate; such a call is not counted and never fails.
extern "C" void *__libc_malloc(size_t n);

extern "C" void *malloc(size_t n)
{
    static bool busy;
    if (busy)
        return __libc_malloc(n);
    busy = true;
    kind k = fault_for(MALLOC);
    if (k == FAIL_ENOMEM)
        say("faultshim: malloc %u ENOMEM\n", calls[MALLOC]);
    busy = false;
    if (k == FAIL_ENOMEM) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(n);
}
