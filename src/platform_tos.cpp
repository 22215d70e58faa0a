// TOS host (GEMDOS on the Atari ST, a 68000 or later), through the
// program's own runtime in tos/: GEMDOS calls for files and the standard
// handles, nothing else. Standard input and output are GEMDOS handles 0 and
// 1, read and written with Fread and Fwrite only: a parent's Fforce then
// reaches them on every drive (the console calls ignore it on some).
#include "platform.h"

#include "tosrt.h"

#include <cstdint>
#include <cstring>

// GEMDOS gives no identity of an open file, so each file the program opens
// is remembered under its full name as GEMDOS resolves it: the drive, the
// current directory, '.', '..', '/' and the case of the letters.
struct openfile {
    int h; // 0 for a free entry: handles 0-5 are never returned by an open
    char name[128];
    uint32_t written; // bytes written to it through this handle
};
static openfile files[4]; // each program has at most two files open at once

// The full name of name: "X:\DIR\FILE" in capitals, or -1 when it cannot
// be made (no such drive, or too long for canon).
static int canonical(const char *name, char canon[128])
{
    long drive;
    if (name[0] && name[1] == ':') {
        char d = name[0];
        drive = (d >= 'a' && d <= 'z' ? d - 'a' : d - 'A');
        if (drive < 0 || drive > 25)
            return -1;
        name += 2;
    } else
        drive = tos_dgetdrv();
    char path[128];
    path[0] = 0;
    // A name from the root has no current directory before it.
    if (*name != '\\' && *name != '/' && tos_dgetpath(path, static_cast<unsigned>(drive + 1)) != 0)
        return -1;
    canon[0] = static_cast<char>('A' + drive);
    canon[1] = ':';
    unsigned len = 2;
    // The current directory, then the name, one part at a time: '.' stays,
    // '..' takes the part before it away.
    const char *parts[] = {path, name};
    for (const char *src : parts) {
        const char *p = src;
        while (*p) {
            while (*p == '\\' || *p == '/')
                p++;
            const char *part = p;
            while (*p && *p != '\\' && *p != '/')
                p++;
            unsigned n = static_cast<unsigned>(p - part);
            if (n == 0 || (n == 1 && part[0] == '.'))
                continue;
            if (n == 2 && part[0] == '.' && part[1] == '.') {
                while (len > 2 && canon[len - 1] != '\\')
                    len--;
                if (len > 2)
                    len--;
                continue;
            }
            if (len + 1 + n + 1 > 128)
                return -1;
            canon[len++] = '\\';
            for (unsigned i = 0; i < n; i++) {
                char c = part[i];
                canon[len++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            }
        }
    }
    if (len == 2)
        canon[len++] = '\\'; // the root
    canon[len] = 0;
    return 0;
}

static char tosname[128]; // the name last handed to GEMDOS, in its spelling

// name as GEMDOS takes it: '\' between directories, where the program also
// takes '/' as DOS does; null when it is too long to hold.
static const char *gemdos_name(const char *name)
{
    unsigned n = 0;
    for (; name[n]; n++) {
        if (n + 1 == sizeof tosname)
            return nullptr;
        tosname[n] = name[n] == '/' ? '\\' : name[n];
    }
    tosname[n] = 0;
    return tosname;
}

static void remember(int h, const char *name)
{
    for (openfile &f : files)
        if (f.h == 0) {
            if (canonical(name, f.name) == 0) {
                f.h = h;
                f.written = 0;
            }
            return;
        }
}

static openfile *entry(int h)
{
    for (openfile &f : files)
        if (f.h == h && h != 0)
            return &f;
    return nullptr;
}

// Dfree counts a drive's free clusters through its whole FAT: on a hard
// disk a read of each FAT sector and a count by the 68000, more than half a
// second before each volume. So the room of a hard disk (C: and on, where
// no disk is changed at a prompt) is counted once and then kept, less the
// clusters of each file the program writes there and one more for its
// directory entry; whatever frees room or fails has it counted again. It
// serves only to tell that a volume of a known size fits: a count kept too
// large (another program writing there) lets a write fail, which the
// program handles as any full disk.
static char room_drive;       // the drive letter whose room is kept, 0 for none
static uint32_t room_left;    // its bytes free, as far as the program knows
static uint32_t room_cluster; // its bytes per cluster

static const char *known_name(int h)
{
    openfile *f = entry(h);
    return f ? f->name : nullptr;
}

static void forget(int h)
{
    for (openfile &f : files)
        if (f.h == h)
            f.h = 0;
}

void sys_init()
{
    // GEMDOS's standard handles are always open (on the console unless the
    // parent forced them elsewhere), and a file's handle is 6 or more: no
    // volume can take their place.
}

// A file's handle is 6 or more; the character devices (CON:, AUX:, PRN:)
// open as small negative handles, which the program refuses like any error.
static int opened(long h, const char *name)
{
    if (h < 6)
        return -1;
    remember(static_cast<int>(h), name);
    return static_cast<int>(h);
}

int sys_open(const char *name)
{
    const char *g = gemdos_name(name);
    if (!g)
        return -1;
    // A directory does not open on TOS; Hatari's drives on the host would
    // open one, which then reads as nothing.
    long attr = tos_fattrib(g, 0, 0);
    if (attr >= 0 && (attr & TOS_SUBDIR))
        return -1;
    return opened(tos_fopen(g, 0), name); // read access
}

int sys_create(const char *name)
{
    const char *g = gemdos_name(name);
    return g ? opened(tos_fcreate(g, 0), name) : -1; // also fails on a read-only file
}

long sys_read(int h, void *buf, unsigned n)
{
    char *p = static_cast<char *>(buf);
    unsigned done = 0;
    while (done < n) {
        long r = tos_fread(h, p + done, n - done);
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
    long r = 0;
    while (done < n) {
        r = tos_fwrite(h, p + done, n - done);
        if (r <= 0)
            break; // 0: a full disk
        done += static_cast<unsigned>(r);
    }
    if (done < n)
        room_drive = 0;
    if (openfile *f = entry(h))
        f->written += done;
    return r < 0 ? -1 : static_cast<long>(done);
}

unsigned sys_transfer_size(uint64_t at, unsigned n)
{
    // GEMDOS moves the whole clusters of a transfer between the disk and the
    // program's buffer in one call of the driver, but its first and last
    // whole sectors outside them in a call each, and each part of a sector
    // through its own buffers: read from the disk first when written, and
    // written out later. A hard disk's driver waits 10 ms or so after each
    // command (EmuTOS's on ACSI does). So a copy ends its transfers on a
    // boundary of 2 KiB, a cluster or two on a floppy and on the partitions
    // of a hard disk up to 32 MiB, and whole sectors up to 128 MiB: each goes
    // in one call, the next starting clean.
    uint32_t cut = static_cast<uint32_t>(at + n) & 2047u;
    return cut < n ? n - cut : n;
}

int sys_sync(int h)
{
    // GEMDOS has no call that writes a file out before it is closed: the
    // whole sectors of each Fwrite go to the disk at once, the rest and the
    // directory entry at Fclose, which the program makes before it reads the
    // volume back or asks for the next disk. So there is nothing to do but
    // tell that the handle is open.
    return tos_fseek(h, 0, 1) >= 0 ? 0 : -1;
}

int sys_close(int h)
{
    openfile *f = entry(h);
    if (f && f->written && f->name[0] == room_drive) {
        // A cluster is a power of two of bytes.
        uint32_t used = ((f->written + room_cluster - 1) & ~(room_cluster - 1)) + room_cluster;
        room_left = room_left > used ? room_left - used : 0;
    }
    forget(h);
    if (tos_fclose(h) == 0)
        return 0;
    room_drive = 0;
    return -1;
}

// GEMDOS opens never wait, whatever the name.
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
    // The end is where a seek to it lands; then back to where h was.
    long at = tos_fseek(h, 0, 1);
    if (at < 0)
        return -1;
    long end = tos_fseek(h, 0, 2);
    if (end < 0 || tos_fseek(h, static_cast<int32_t>(at), 0) != at)
        return -1;
    *size = static_cast<uint32_t>(end);
    return 0;
}

int sys_remove(const char *name)
{
    room_drive = 0; // the room it frees is counted anew
    const char *g = gemdos_name(name);
    return g && tos_fdelete(g) == 0 ? 0 : -1;
}

int sys_file_stamp(int h, uint64_t *stamp)
{
    // The date and time of the last write, to two seconds: a change within
    // the same two seconds shows in the size only.
    uint16_t t[2];
    if (tos_fdatime(h, t) != 0)
        return -1;
    *stamp = static_cast<uint32_t>(t[1]) << 16 | t[0];
    return 0;
}

int sys_seek(int h, uint64_t pos)
{
    // GEMDOS seeks take a signed long: a file's offsets stop at 2 GiB.
    if (pos > sys_file_limit())
        return -1;
    return tos_fseek(h, static_cast<int32_t>(pos), 0) == static_cast<long>(pos) ? 0 : -1;
}

int sys_room(int h, uint64_t *room, uint64_t enough)
{
    // The drive is the first letter of the name the file was opened by.
    const char *name = known_name(h);
    if (name && name[0] == room_drive && room_left >= enough) {
        *room = room_left;
        return 0;
    }
    uint32_t info[4];
    if (!name || tos_dfree(info, static_cast<unsigned>(name[0] - 'A' + 1)) != 0)
        return -1;
    // Free clusters, all clusters, bytes per sector, sectors per cluster.
    // FAT keeps the map of a file's clusters in its tables, made with the
    // disk: a file takes its clusters and nothing more.
    *room = static_cast<uint64_t>(info[0]) * info[2] * info[3];
    room_drive = 0;
    if (name[0] >= 'C' && *room <= 0x7FFFFFFFu && info[2] * info[3] != 0) {
        room_drive = name[0];
        room_left = static_cast<uint32_t>(*room);
        room_cluster = info[2] * info[3];
    }
    return 0;
}

uint64_t sys_file_limit()
{
    return 0x7FFFFFFFu; // Fseek's offset is a signed long
}

int sys_is_dir(const char *name)
{
    if (!name[0])
        return 1; // the current directory
    // A drive's root has no directory entry to find; Dfree tells whether
    // the drive is there.
    char canon[128];
    if (canonical(name, canon) != 0)
        return 0;
    if (canon[3] == 0) {
        uint32_t info[4];
        return tos_dfree(info, static_cast<unsigned>(canon[0] - 'A' + 1)) == 0;
    }
    // A folder's own entry, as Fsfirst finds it when asked for folders too:
    // Fattrib finds none on TOS's own drives. A wildcard would find another
    // name than the one given.
    for (const char *p = canon; *p; p++)
        if (*p == '*' || *p == '?')
            return 0;
    static char dta[44]; // what Fsfirst found; the attribute is its 22nd byte
    tos_fsetdta(dta);
    return tos_fsfirst(canon, TOS_SUBDIR) == 0 && (dta[21] & TOS_SUBDIR);
}

void sys_verify_writes()
{
    // TOS checks every floppy write against the disk itself (its _fverify
    // flag, on from the start): there is nothing to turn on.
}

// Whether a file the program has open lies on drive letter d.
static bool open_on(char d)
{
    for (openfile &f : files)
        if (f.h != 0 && f.name[0] == d)
            return true;
    return false;
}

int sys_open_uncached(const char *name)
{
    // GEMDOS reads a file's whole sectors from the disk itself, but a
    // partly written one, like the FAT and the directory, comes from its
    // buffers while it has them; the close wrote them all out. So on a
    // floppy (A: or B:) the disk is first made to look changed, and GEMDOS
    // reads everything of the volume from the disk. Not while another file
    // of the program is open on that drive, which the change would close;
    // nor on a hard disk, where it would take every program's current
    // directory there back to the root. The program's own on the floppy,
    // which the change also loses, is set again before the volume is opened.
    char canon[128], cwd[128];
    if (canonical(name, canon) == 0 && canon[0] <= 'B' && !open_on(canon[0])) {
        unsigned drive = static_cast<unsigned>(canon[0] - 'A');
        cwd[0] = canon[0];
        cwd[1] = ':';
        bool keep = tos_dgetpath(cwd + 2, drive + 1) == 0 && cwd[2] != 0;
        uint32_t info[4];
        tos_mediach_arm(drive);
        tos_dfree(info, drive + 1); // any call on the drive lets GEMDOS see the change
        tos_mediach_disarm();
        if (keep)
            tos_dsetpath(cwd);
    }
    return sys_open(name);
}

int sys_same_file(int h, const char *name)
{
    const char *a = known_name(h);
    char canon[128];
    return a && canonical(name, canon) == 0 && strcmp(a, canon) == 0;
}

int sys_same_handle(int a, int b)
{
    const char *x = known_name(a), *y = known_name(b);
    return x && y && strcmp(x, y) == 0;
}

long fs_write_out(const char *p, unsigned n)
{
    return tos_fwrite(1, p, n);
}

// Standard input is text: CR LF ends a line in one line break. Its end is
// an Fread that gives nothing; a Ctrl-Z is a byte like any other.
long fs_read_in(char *p, unsigned n)
{
    return tos_fread(0, p, n);
}

void sys_exit(int status)
{
    tos_pterm(status);
}
