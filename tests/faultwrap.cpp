// Linked into the test builds of the Windows programs (koldern_faults.exe,
// kolsplit_faults.exe): the calls a program makes through the C runtime's
// and the system's import pointers go through these first
// (-Wl,--wrap, see IMP below), so that chosen reads, writes, commits or closes of
// files (handles 3 and up, never the console) fail or fall short, as the
// preloaded fault library does on POSIX, and a write can reach the disk with
// a byte changed, as a worn floppy takes it. Each fault met is said on
// standard error.
//
// KOLDERN_FAULT=OP:N:KIND[,OP:N:KIND...]: OP is read, write, commit, close,
// room (GetDiskFreeSpaceExW), delete (DeleteFileW, of any name: the file
// stays, as on a disk that will not give it up), sector (GetDiskFreeSpaceW,
// which tells a disk's sector), volpath (GetVolumePathNameW), info
// (GetFileInformationByHandle) or rawopen (CreateFileW of a file to be read
// without buffering); N the call to hit, counted from 1 for each OP, or
// "all" for every call; KIND is EIO (the call fails), short (only half of
// the bytes asked for, at least one), zero (no bytes at all) or, for a
// write, flip (the middle byte reaches the file changed, and the call says
// all went well) or flipend (the same of the last byte).
//
// KOLDERN_DISK=BYTES: GetDiskFreeSpaceExW, asked about a directory, answers
// for a disk of BYTES that holds the files of that directory and nothing
// else: its room is BYTES less their sizes (none when they take more). So a
// test sets the room a splitter finds, and a file it replaces gives its
// bytes back as it would on a disk.
//
// KOLDERN_SECTOR=BYTES[,BYTES...]: GetDiskFreeSpaceW answers sectors of
// these sizes, one call after another, the last for every later call (512
// without it, whatever Wine says).
//
// A handle opened with FILE_FLAG_NO_BUFFERING is read as Windows reads one:
// a read that is not of whole sectors (of the size GetDiskFreeSpaceW last
// told) into memory aligned to one, at a sector's offset, fails (EINVAL) and
// says so on standard error. Wine itself reads such a handle as any other.
//
// KOLDERN_TRACE=1 says each read, write, commit and close of a file, each
// sector told and each open without buffering, on standard error as it is
// made, as the POSIX fault library does.
//
// Every handle the program opens with CreateFileW must be closed again: one
// still open when the program ends with status 0 is said on standard error,
// which the tests require to be empty. (More than 16 open at once are not
// followed.) A program that ends in failure leaves what it had open to the
// system, as it does with the files of the C runtime.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <io.h>
#include <windows.h>

#include "faultorders.h"

namespace
{

enum op { READ, WRITE, COMMIT, CLOSE, ROOM, UNLINK, SECTOR, VOLPATH, INFO, RAWOPEN, OPS };
enum kind { NONE, FAIL_EIO, SHORT, ZERO, FLIP, FLIPEND };
const char *const opname[] = {"read",   "write",  "commit",  "close", "room",
                              "delete", "sector", "volpath", "info",  "rawopen"};
const char *const kindname[] = {"", "EIO", "short", "zero", "flip", "flipend"};
unsigned calls[OPS]; // calls on files so far, per OP

kind fault_for(op o)
{
    unsigned n = ++calls[o];
    kind k = NONE;
    fault_orders(opname[o], [&](unsigned long call, const char *what) {
        for (int c = FAIL_EIO; c <= FLIPEND; c++)
            if (strcmp(what, kindname[c]) == 0 && (call == 0 || call == n))
                k = static_cast<kind>(c);
        return k != NONE;
    });
    if (k != NONE)
        fprintf(stderr, "faultwrap: %s %u %s\n", opname[o], n, kindname[k]);
    return k;
}

HANDLE opened[16];     // from CreateFileW and not closed yet; null where free
unsigned direct[16];   // the sector the handle in that place of opened is read in; 0: buffered
int ending;            // the status the program ends with
unsigned sector = 512; // the sector GetDiskFreeSpaceW told last
unsigned sectorsasked; // how many times it has told one

// The sector of a handle read without buffering, or 0.
unsigned direct_sector(HANDLE h)
{
    for (int i = 0; i < 16; i++)
        if (opened[i] == h && h)
            return direct[i];
    return 0;
}

// The sector the next answer of GetDiskFreeSpaceW tells.
unsigned next_sector()
{
    const char *p = getenv("KOLDERN_SECTOR");
    unsigned n = 0;
    while (p && *p) {
        char *end;
        unsigned long s = strtoul(p, &end, 10);
        if (end == p)
            break;
        sector = static_cast<unsigned>(s);
        if (n++ == sectorsasked)
            break;
        p = *end == ',' ? end + 1 : end;
    }
    sectorsasked++;
    return sector;
}

void trace(const char *fmt, ...)
{
    if (!getenv("KOLDERN_TRACE"))
        return;
    va_list ap;
    va_start(ap, fmt);
    fputs("faultwrap: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
}

void report_open_handles()
{
    for (HANDLE h : opened)
        if (h && ending == 0)
            fprintf(stderr, "faultwrap: a handle from CreateFileW never closed\n");
}

} // namespace

// The linker's names for the import pointers, and for --wrap's two names of
// each (IMP is what tests/CMakeLists.txt passes to --wrap). A 32-bit
// program's C names carry a leading underscore, which --wrap leaves aside,
// and its system calls (stdcall) the size of their arguments.
#ifdef _WIN64
#define IMP_C(f) "__imp__" f
#define IMP_STD(f, bytes) "__imp_" f
#define WRAP(imp) "__wrap_" imp
#define REAL(imp) "__real_" imp
#else
#define IMP_C(f) "_imp___" f
#define IMP_STD(f, bytes) "_imp__" f "@" #bytes
#define WRAP(imp) "___wrap_" imp
#define REAL(imp) "___real_" imp
#endif

extern "C" {
// The real functions, behind the import pointers the linker renames.
extern int(__cdecl *real_read)(int, void *, unsigned) __asm__(REAL(IMP_C("read")));
extern int(__cdecl *real_write)(int, const void *, unsigned) __asm__(REAL(IMP_C("write")));
extern int(__cdecl *real_commit)(int) __asm__(REAL(IMP_C("commit")));
extern int(__cdecl *real_close)(int) __asm__(REAL(IMP_C("close")));
extern HANDLE(WINAPI *real_CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE) __asm__(REAL(IMP_STD("CreateFileW", 28)));
extern BOOL(WINAPI *real_CloseHandle)(HANDLE) __asm__(REAL(IMP_STD("CloseHandle", 4)));
extern BOOL(WINAPI *real_DeleteFileW)(LPCWSTR) __asm__(REAL(IMP_STD("DeleteFileW", 4)));
extern BOOL(WINAPI *real_GetDiskFreeSpaceExW)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                              PULARGE_INTEGER) __asm__(REAL(IMP_STD("GetDiskFreeSpaceExW",
                                                                                    16)));
extern BOOL(WINAPI *real_GetDiskFreeSpaceW)(LPCWSTR, LPDWORD, LPDWORD, LPDWORD,
                                            LPDWORD) __asm__(REAL(IMP_STD("GetDiskFreeSpaceW", 20)));
extern BOOL(WINAPI *real_GetVolumePathNameW)(LPCWSTR, LPWSTR,
                                             DWORD) __asm__(REAL(IMP_STD("GetVolumePathNameW", 12)));
extern BOOL(WINAPI *real_GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION) __asm__(
    REAL(IMP_STD("GetFileInformationByHandle", 8)));
}

namespace
{

// A transfer of n bytes, with the fault k applied.
template <typename F> int transfer(kind k, unsigned n, F real)
{
    switch (k) {
    case FAIL_EIO:
        errno = EIO;
        return -1;
    case SHORT:
        return real(n > 1 ? n / 2 : n);
    case ZERO:
        return 0;
    default:
        return real(n);
    }
}

int __cdecl faulty_read(int fd, void *buf, unsigned n)
{
    if (fd < 3)
        return real_read(fd, buf, n);
    unsigned raw = direct_sector(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    trace("read of %u%s", n, raw ? " without buffering" : "");
    if (raw) {
        __int64 pos = _lseeki64(fd, 0, SEEK_CUR);
        if (reinterpret_cast<uintptr_t>(buf) % raw != 0 || n % raw != 0 || pos % raw != 0) {
            fprintf(stderr, "faultwrap: a read of %u bytes at %lld without buffering: not whole sectors\n", n,
                    static_cast<long long>(pos));
            errno = EINVAL;
            return -1;
        }
    }
    kind k = fault_for(READ);
    return transfer(k, n, [&](unsigned m) { return real_read(fd, buf, m); });
}

// A copy of the bytes of a write, one of them changed.
char flipped[65536];

int __cdecl faulty_write(int fd, const void *buf, unsigned n)
{
    if (fd >= 3)
        trace("write of %u", n);
    kind k = fd >= 3 ? fault_for(WRITE) : NONE;
    if ((k == FLIP || k == FLIPEND) && n > 0) {
        unsigned m = n < sizeof flipped ? n : sizeof flipped;
        memcpy(flipped, buf, m);
        flipped[k == FLIP ? m / 2 : m - 1] ^= 0x20;
        return real_write(fd, flipped, m);
    }
    return transfer(k, n, [&](unsigned m) { return real_write(fd, buf, m); });
}

int __cdecl faulty_commit(int fd)
{
    if (fd >= 3)
        trace("commit");
    if (fd >= 3 && fault_for(COMMIT) != NONE) {
        errno = EIO;
        return -1;
    }
    return real_commit(fd);
}

void forget(HANDLE h);

int __cdecl faulty_close(int fd)
{
    if (fd >= 3)
        trace("close");
    bool fail = fd >= 3 && fault_for(CLOSE) != NONE;
    // A handle of CreateFileW handed to the C runtime is closed with its
    // descriptor.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    int r = real_close(fd);
    if (r == 0)
        forget(h);
    if (fail) { // the handle is gone all the same
        errno = EIO;
        return -1;
    }
    return r;
}

HANDLE WINAPI counted_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                  DWORD how, DWORD flags, HANDLE tmpl)
{
    static bool registered = atexit(report_open_handles) == 0;
    (void)registered;
    bool raw = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    if (raw && fault_for(RAWOPEN) != NONE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = real_CreateFileW(name, access, share, sa, how, flags, tmpl);
    if (h != INVALID_HANDLE_VALUE && raw)
        trace("open without buffering");
    for (int i = 0; i < 16; i++)
        if (h != INVALID_HANDLE_VALUE && !opened[i]) {
            opened[i] = h;
            direct[i] = raw ? sector : 0;
            break;
        }
    return h;
}

void forget(HANDLE h)
{
    for (HANDLE &slot : opened)
        if (slot == h)
            slot = nullptr;
}

// Other handles (of the runtime's own) are closed here too: only those of
// CreateFileW are counted.
BOOL WINAPI counted_CloseHandle(HANDLE h)
{
    BOOL ok = real_CloseHandle(h);
    if (ok)
        forget(h);
    return ok;
}

// The bytes the files in the directory dir take.
ULONGLONG bytes_in(LPCWSTR dir)
{
    static wchar_t pattern[32768];
    size_t n = wcslen(dir);
    if (n + 3 > sizeof pattern / sizeof *pattern)
        return 0;
    memcpy(pattern, dir, n * sizeof *dir);
    if (n > 0 && dir[n - 1] != L'\\' && dir[n - 1] != L'/')
        pattern[n++] = L'\\';
    pattern[n++] = L'*';
    pattern[n] = 0;
    WIN32_FIND_DATAW found;
    HANDLE f = FindFirstFileW(pattern, &found);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    ULONGLONG sum = 0;
    do
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            sum += static_cast<ULONGLONG>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    while (FindNextFileW(f, &found));
    FindClose(f);
    return sum;
}

BOOL WINAPI faulty_GetDiskFreeSpaceExW(LPCWSTR dir, PULARGE_INTEGER avail, PULARGE_INTEGER total,
                                       PULARGE_INTEGER totalfree)
{
    if (fault_for(ROOM) != NONE) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // The system must take the name all the same: it is the program's.
    if (!real_GetDiskFreeSpaceExW(dir, avail, total, totalfree))
        return FALSE;
    const char *disk = getenv("KOLDERN_DISK");
    if (disk && dir) {
        ULONGLONG size = strtoull(disk, nullptr, 10), used = bytes_in(dir);
        ULONGLONG room = size > used ? size - used : 0;
        if (avail)
            avail->QuadPart = room;
        if (total)
            total->QuadPart = size;
        if (totalfree)
            totalfree->QuadPart = room;
    }
    return TRUE;
}

BOOL WINAPI faulty_DeleteFileW(LPCWSTR name)
{
    if (fault_for(UNLINK) != NONE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return real_DeleteFileW(name);
}

// The sector told is the one unbuffered reads are then held to.
BOOL WINAPI faulty_GetDiskFreeSpaceW(LPCWSTR root, LPDWORD spc, LPDWORD bps, LPDWORD freec, LPDWORD total)
{
    if (fault_for(SECTOR) != NONE) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (!real_GetDiskFreeSpaceW(root, spc, bps, freec, total))
        return FALSE;
    if (bps)
        *bps = next_sector();
    trace("sector of %u", sector);
    return TRUE;
}

BOOL WINAPI faulty_GetVolumePathNameW(LPCWSTR name, LPWSTR root, DWORD cap)
{
    if (fault_for(VOLPATH) != NONE) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return real_GetVolumePathNameW(name, root, cap);
}

BOOL WINAPI faulty_GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (fault_for(INFO) != NONE) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return real_GetFileInformationByHandle(h, info);
}

} // namespace

// The program's own call of exit (-Wl,--wrap=exit), for its status.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    ending = status;
    __real_exit(status);
}

// The import pointers the program's calls go through.
extern "C" {
int(__cdecl *wrap_read)(int, void *, unsigned) __asm__(WRAP(IMP_C("read"))) = faulty_read;
int(__cdecl *wrap_write)(int, const void *, unsigned) __asm__(WRAP(IMP_C("write"))) = faulty_write;
int(__cdecl *wrap_commit)(int) __asm__(WRAP(IMP_C("commit"))) = faulty_commit;
int(__cdecl *wrap_close)(int) __asm__(WRAP(IMP_C("close"))) = faulty_close;
HANDLE(WINAPI *wrap_CreateFileW)
(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
 HANDLE) __asm__(WRAP(IMP_STD("CreateFileW", 28))) = counted_CreateFileW;
BOOL(WINAPI *wrap_CloseHandle)(HANDLE) __asm__(WRAP(IMP_STD("CloseHandle", 4))) = counted_CloseHandle;
BOOL(WINAPI *wrap_DeleteFileW)(LPCWSTR) __asm__(WRAP(IMP_STD("DeleteFileW", 4))) = faulty_DeleteFileW;
BOOL(WINAPI *wrap_GetDiskFreeSpaceExW)
(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER,
 PULARGE_INTEGER) __asm__(WRAP(IMP_STD("GetDiskFreeSpaceExW", 16))) = faulty_GetDiskFreeSpaceExW;
BOOL(WINAPI *wrap_GetDiskFreeSpaceW)
(LPCWSTR, LPDWORD, LPDWORD, LPDWORD,
 LPDWORD) __asm__(WRAP(IMP_STD("GetDiskFreeSpaceW", 20))) = faulty_GetDiskFreeSpaceW;
BOOL(WINAPI *wrap_GetVolumePathNameW)
(LPCWSTR, LPWSTR, DWORD) __asm__(WRAP(IMP_STD("GetVolumePathNameW", 12))) = faulty_GetVolumePathNameW;
BOOL(WINAPI *wrap_GetFileInformationByHandle)
(HANDLE, LPBY_HANDLE_FILE_INFORMATION) __asm__(WRAP(IMP_STD("GetFileInformationByHandle",
                                                            8))) = faulty_GetFileInformationByHandle;
}
