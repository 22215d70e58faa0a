// DOS host (real mode, 386 or later), through the program's own runtime in
// dos/: INT 21h for files and the console, nothing else.
#include "platform.h"

#include "dosrt.h"

#include <cstdint>
#include <cstring>

// DOS gives no identity of an open file, so each file the program opens is
// remembered under its canonical name (TRUENAME), which resolves the drive,
// the current directory, '.', '..', '/' and the case of the letters.
struct openfile {
    int h; // 0 for a free entry: handles 0-2 are never returned by an open
    char name[128];
};
static openfile files[4];  // each program has at most two files open at once
static int oldverify = -1; // VERIFY as it was before the program turned it on; -1: untouched

static void remember(int h, const char *name)
{
    for (openfile &f : files)
        if (f.h == 0) {
            if (dos_truename(name, f.name) == 0)
                f.h = h;
            return;
        }
}

static const char *known_name(int h)
{
    for (openfile &f : files)
        if (f.h == h && h != 0)
            return f.name;
    return nullptr;
}

static void forget(int h)
{
    for (openfile &f : files)
        if (f.h == h)
            f.h = 0;
}

void sys_init()
{
    // A handle closed by the parent would be reused by the next open, and
    // printing could land in the output image.
    for (int h = 0; h <= 2; h++)
        if (dos_devinfo(h) == -DOS_EBADHANDLE) {
            int nh = dos_open("NUL", h == 0 ? 0 : 1);
            if (nh >= 0 && nh != h)
                dos_close(nh); // lower handles are open, so it cannot happen
        }
    // A Ctrl-Z ends the text of a file for good; typed at the console (or
    // another device), it ends the line, and the console is asked again.
    int info = dos_devinfo(0);
    fs_ctrl_z = info >= 0 && !(info & DOS_DEVICE) ? 1 : 0;
}

int sys_open(const char *name)
{
    int h = dos_open(name, 0); // read access
    if (h < 0)
        return -1;
    remember(h, name);
    return h;
}

int sys_create(const char *name)
{
    int h = dos_create(name);
    if (h < 0)
        return -1; // also a read-only file of that name
    remember(h, name);
    return h;
}

// DOS moves at most 65535 bytes per call; a read of 0 is the end of the file
// and a short write a full disk.
long sys_read(int h, void *buf, unsigned n)
{
    char *p = static_cast<char *>(buf);
    unsigned done = 0;
    while (done < n) {
        unsigned ask = n - done < 0x8000 ? n - done : 0x8000;
        int r = dos_read(h, p + done, ask);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<unsigned>(r);
    }
    return static_cast<long>(done);
}

long sys_write(int h, const void *buf, unsigned n)
{
    const char *p = static_cast<const char *>(buf);
    unsigned done = 0;
    // Never a write of 0 bytes: DOS would cut the file at its position.
    while (done < n) {
        unsigned ask = n - done < 0x8000 ? n - done : 0x8000;
        int r = dos_write(h, p + done, ask);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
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
    int info = dos_devinfo(h);
    if (info >= 0 && (info & DOS_DEVICE))
        return 0;               // the console, NUL or a printer has nothing to sync
    if (dos_version() >= 0x31E) // 3.30
        return dos_commit(h) == 0 ? 0 : -1;
    // Earlier versions: closing a second handle on the file writes its
    // buffers and its directory entry out.
    int d = dos_dup(h);
    return d >= 0 && dos_close(d) == 0 ? 0 : -1;
}

int sys_close(int h)
{
    forget(h);
    return dos_close(h) == 0 ? 0 : -1;
}

// DOS opens never wait, whatever the name: a device opens at once.
int sys_open_nowait(const char *name)
{
    return sys_open(name);
}

int sys_create_nowait(const char *name)
{
    return sys_create(name);
}

int sys_file_size(int h, uint64_t *size)
{
    int info = dos_devinfo(h);
    uint32_t at, end, back;
    if (info < 0 || (info & DOS_DEVICE))
        return -1; // the console, NUL, a printer: no size to tell
    // The end is where a seek to it lands; then back to where h was.
    if (dos_seek(h, 1, 0, &at) != 0 || dos_seek(h, 2, 0, &end) != 0 || dos_seek(h, 0, at, &back) != 0)
        return -1;
    *size = end;
    return 0;
}

int sys_remove(const char *name)
{
    return dos_delete(name) == 0 ? 0 : -1;
}

int sys_file_stamp(int h, uint64_t *stamp)
{
    // The date and time of the last write, to two seconds: a change within
    // the same two seconds shows in the size only.
    uint32_t t;
    if (dos_file_time(h, &t) != 0)
        return -1;
    *stamp = t;
    return 0;
}

int sys_seek(int h, uint64_t pos)
{
    uint32_t at;
    if (pos > sys_file_limit())
        return -1;
    return dos_seek(h, 0, static_cast<uint32_t>(pos), &at) == 0 && at == pos ? 0 : -1;
}

int sys_room(int h, uint64_t *room, uint64_t)
{
    // A file's device information names its drive.
    int info = dos_devinfo(h);
    uint16_t r[3];
    if (info < 0 || (info & DOS_DEVICE) || dos_diskfree((info & DOS_DRIVE) + 1u, r) != 0)
        return -1;
    // Sectors per cluster, free clusters, bytes per sector. FAT keeps the
    // map of a file's clusters in its tables, made with the disk: a file
    // takes its clusters and nothing more.
    *room = static_cast<uint64_t>(static_cast<uint32_t>(r[0]) * r[1]) * r[2];
    return 0;
}

uint64_t sys_file_limit()
{
    return 0xFFFFFFFFu; // a DOS file's size and offsets have 32 bits
}

int sys_is_dir(const char *name)
{
    if (!name[0])
        return 1; // the current directory
    // The canonical name resolves the drive, '.', '..' and '/'; TRUENAME
    // fails on a drive that does not exist. A drive's root has no directory
    // entry for 4300h to find.
    char canon[128];
    if (dos_truename(name, canon) != 0)
        return 0;
    if (canon[1] == ':' && canon[2] == '\\' && canon[3] == 0)
        return 1;
    int attr = dos_attributes(canon);
    return attr >= 0 && (attr & DOS_SUBDIR);
}

void sys_verify_writes()
{
    // Every write is then read back by DOS itself before it returns: a
    // sector that takes the data but cannot give it back fails the write.
    if (oldverify < 0) {
        oldverify = static_cast<int>(dos_verify());
        // A Ctrl-C, or an Abort at DOS's critical-error prompt, ends the
        // program without sys_exit: its handlers put the setting back then.
        dos_guard_verify(static_cast<unsigned>(oldverify));
    }
    dos_set_verify(1);
}

int sys_open_uncached(const char *name)
{
    // The disk reset writes DOS's buffers out and drops them, so that the
    // reads of the open that follows go to the disk.
    dos_disk_reset();
    return sys_open(name);
}

int sys_same_file(int h, const char *name)
{
    const char *a = known_name(h);
    char canon[128];
    return a && dos_truename(name, canon) == 0 && strcmp(a, canon) == 0;
}

int sys_same_handle(int a, int b)
{
    const char *x = known_name(a), *y = known_name(b);
    return x && y && strcmp(x, y) == 0;
}

long fs_write_out(const char *p, unsigned n)
{
    return dos_write(1, p, n);
}

// Standard input is text: CR LF ends a line in one line break, and Ctrl-Z
// ends the input (sys_init says how far).
long fs_read_in(char *p, unsigned n)
{
    return dos_read(0, p, n);
}

void sys_exit(int status)
{
    if (oldverify >= 0)
        dos_set_verify(static_cast<unsigned>(oldverify)); // the user's setting back, whatever the ending
    dos_exit(status);
}
