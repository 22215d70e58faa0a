// POSIX host: Linux, the BSDs, macOS.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

void sys_init()
{
    // A closed standard output must not kill the copy, and a file-size limit
    // must show as a failed write rather than a silent death.
    signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
    signal(SIGXFSZ, SIG_IGN);
#endif
    // If the program was started with a standard handle closed, the next open
    // would reuse that number and printing could land in the output image.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int nh = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (nh != -1 && nh != fd)
                close(nh); // lower numbers are open, so it cannot happen
        }
    // Every complete line is out at once, so that the log of a run that is
    // killed shows how far it came; prompts are flushed before each read.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

int sys_open(const char *name)
{
    int h;
    do
        h = open(name, O_RDONLY);
    while (h == -1 && errno == EINTR);
    return h;
}

int sys_create(const char *name)
{
    int h;
    do
        h = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    while (h == -1 && errno == EINTR);
    return h;
}

long sys_read(int h, void *buf, unsigned n)
{
    char *p = static_cast<char *>(buf);
    unsigned done = 0;
    while (done < n) {
        ssize_t r = read(h, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break; // end of file
        done += static_cast<unsigned>(r);
    }
    return static_cast<long>(done);
}

long sys_write(int h, const void *buf, unsigned n)
{
    const char *p = static_cast<const char *>(buf);
    unsigned done = 0;
    while (done < n) {
        ssize_t r = write(h, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break; // nothing written: treat as a full disk
        done += static_cast<unsigned>(r);
    }
    return static_cast<long>(done);
}

unsigned sys_transfer_size(uint64_t, unsigned n)
{
    return n; // the system's cache takes a transfer of any size as well
}

int sys_sync(int h)
{
    int r;
    do
        r = fsync(h);
    while (r == -1 && errno == EINTR);
    if (r == 0)
        return 0;
    // A pipe, a FIFO or a device such as /dev/null has nothing to sync and
    // may say so. A regular file has: ext4 gone read-only after an error
    // answers EROFS instead of the write-back error, so there any failure
    // means the image is not on the disk. A handle that cannot be examined
    // proves nothing either way, and fails.
    int e = errno;
    struct stat st;
    if ((e == EINVAL || e == ENOTSUP || e == EROFS) && fstat(h, &st) == 0 && !S_ISREG(st.st_mode))
        return 0;
    return -1;
}

int sys_close(int h)
{
    // A close interrupted on Linux has still released the handle; retrying
    // could close a handle opened meanwhile, so it is not retried.
    return close(h) == 0 ? 0 : -1;
}

// Opens without waiting for the other end of a FIFO (or for a device that
// would make an open wait), then makes the handle block as usual.
static int open_nowait(const char *name, int flags)
{
    int h;
    do
        h = open(name, flags | O_NONBLOCK, 0666);
    while (h == -1 && errno == EINTR);
    if (h != -1) {
        int fl = fcntl(h, F_GETFL);
        if (fl == -1 || fcntl(h, F_SETFL, fl & ~O_NONBLOCK) == -1) {
            close(h);
            return -1;
        }
    }
    return h;
}

int sys_open_nowait(const char *name)
{
    return open_nowait(name, O_RDONLY);
}

int sys_create_nowait(const char *name)
{
    return open_nowait(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

int sys_remove(const char *name)
{
    int r;
    do
        r = unlink(name);
    while (r == -1 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int sys_file_size(int h, uint64_t *size)
{
    struct stat st;
    if (fstat(h, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return -1;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int sys_file_stamp(int h, uint64_t *stamp)
{
    struct stat st;
    if (fstat(h, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Seconds and nanoseconds, folded: only equality matters.
    *stamp =
        static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return 0;
}

int sys_seek(int h, uint64_t pos)
{
    off_t p = static_cast<off_t>(pos);
    if (p < 0 || static_cast<uint64_t>(p) != pos)
        return -1;
    return lseek(h, p, SEEK_SET) == p ? 0 : -1;
}

// True when the file system of h is memory (tmpfs, ramfs): it keeps the map
// of a file's pages in memory of its own, not in pages of the room it
// reports, though it counts its inodes apart from its blocks.
static bool room_in_memory(int h)
{
#ifdef __linux__
    struct statfs fs;
    int r;
    do
        r = fstatfs(h, &fs);
    while (r == -1 && errno == EINTR);
    return r == 0 && (static_cast<unsigned long>(fs.f_type) == 0x01021994u || // TMPFS_MAGIC
                      static_cast<unsigned long>(fs.f_type) == 0x858458F6u);  // RAMFS_MAGIC
#else
    (void)h;
    return false;
#endif
}

int sys_room(int h, uint64_t *room, uint64_t)
{
    struct statvfs fs;
    int r;
    do
        r = fstatvfs(h, &fs);
    while (r == -1 && errno == EINTR);
    if (r != 0 || fs.f_frsize == 0)
        return -1;
    uint64_t bs = fs.f_frsize;
    uint64_t blocks = fs.f_bavail;
    // A file system that maps a file's blocks from the file itself (ext2's
    // indirect blocks, an extent tree) needs about one block of map per
    // bs / 4 blocks of data, and a few for the levels above. FAT keeps its
    // map in the table it was made with, and so does a file system that
    // reports no inodes to spend (f_files 0) or one for each block (FAT
    // served through FUSE by fusefat counts its clusters as both), and one
    // in memory: there a file takes its blocks and nothing more.
    if (fs.f_files != 0 && fs.f_files != fs.f_blocks && !room_in_memory(h)) {
        uint64_t map = blocks / (bs / 4 > 0 ? bs / 4 : 1) + 3;
        blocks = blocks > map ? blocks - map : 0;
    }
    *room = blocks * bs;
    return 0;
}

uint64_t sys_file_limit()
{
    // The largest offset, unless a limit on file size is set for the process.
    uint64_t lim = static_cast<uint64_t>(~static_cast<uint64_t>(0) >> 1);
    if (sizeof(off_t) < 8)
        lim = 0x7FFFFFFF;
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(rl.rlim_cur) < lim)
        lim = static_cast<uint64_t>(rl.rlim_cur);
    return lim;
}

int sys_is_dir(const char *name)
{
    struct stat st;
    return stat(name[0] ? name : ".", &st) == 0 && S_ISDIR(st.st_mode);
}

void sys_verify_writes()
{
}

int sys_open_uncached(const char *name)
{
    int h = sys_open_nowait(name);
    // The pages of a synced file are clean: dropping them makes the reads
    // that follow go to the device.
    if (h != -1 && posix_fadvise(h, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        close(h);
        return -1;
    }
    return h;
}

int sys_same_file(int h, const char *name)
{
    struct stat a, b;
    if (fstat(h, &a) != 0 || stat(name, &b) != 0)
        return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int sys_same_handle(int a, int b)
{
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void sys_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void get_line(char *buf, int cap)
{
    fflush(stdout);
    // At the end of input (or on a read error) nothing is read and the
    // buffer keeps what it held.
    char *got = fgets(buf, cap, stdin);
    // stdio would remember the end of input for ever; a terminal where
    // Ctrl-D was pressed must still be asked at the next prompt. That holds
    // also when Ctrl-D ended an answer typed without ENTER (text, then
    // Ctrl-D twice): fgets returns the text with the end already met. A file
    // or pipe at its end answers again at once.
    if (!got || feof(stdin))
        clearerr(stdin);
}

void sys_exit(int status)
{
    exit(status);
}
