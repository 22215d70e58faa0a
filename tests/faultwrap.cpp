// Linked into a test build of the Windows program (koldern_faults.exe): the
// calls the program makes through the C runtime's and the system's import
// pointers go through these first (-Wl,--wrap, see IMP below), so that chosen
// reads, writes, commits or closes of files (handles 3 and up, never the
// console) fail or fall short, as the preloaded fault library does on POSIX.
// Each fault met is said on standard error.
//
// KOLDERN_FAULT=OP:N:KIND[,OP:N:KIND...]: OP is read, write, commit or close;
// N the call to hit, counted from 1 for each OP, or "all" for every call;
// KIND is EIO (the call fails), short (only half of the bytes asked for, at
// least one) or zero (no bytes at all).
//
// Every handle the program opens with CreateFileW must be closed again: one
// still open when the program ends is said on standard error, which the
// tests require to be empty. (More than 16 open at once are not followed.)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "faultorders.h"

namespace
{

enum op { READ, WRITE, COMMIT, CLOSE };
enum kind { NONE, FAIL_EIO, SHORT, ZERO };
const char *const opname[] = {"read", "write", "commit", "close"};
const char *const kindname[] = {"", "EIO", "short", "zero"};
unsigned calls[4]; // calls on files so far, per OP

kind fault_for(op o)
{
    unsigned n = ++calls[o];
    kind k = NONE;
    fault_orders(opname[o], [&](unsigned long call, const char *what) {
        for (int c = FAIL_EIO; c <= ZERO; c++)
            if (strcmp(what, kindname[c]) == 0 && (call == 0 || call == n))
                k = static_cast<kind>(c);
        return k != NONE;
    });
    if (k != NONE)
        fprintf(stderr, "faultwrap: %s %u %s\n", opname[o], n, kindname[k]);
    return k;
}

HANDLE opened[16]; // from CreateFileW and not closed yet; null where free

void report_open_handles()
{
    for (HANDLE h : opened)
        if (h)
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

// The real functions, behind the import pointers the linker renames.
extern "C" {
extern int(__cdecl *real_read)(int, void *, unsigned) __asm__(REAL(IMP_C("read")));
extern int(__cdecl *real_write)(int, const void *, unsigned) __asm__(REAL(IMP_C("write")));
extern int(__cdecl *real_commit)(int) __asm__(REAL(IMP_C("commit")));
extern int(__cdecl *real_close)(int) __asm__(REAL(IMP_C("close")));
extern HANDLE(WINAPI *real_CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE) __asm__(REAL(IMP_STD("CreateFileW", 28)));
extern BOOL(WINAPI *real_CloseHandle)(HANDLE) __asm__(REAL(IMP_STD("CloseHandle", 4)));
}

namespace
{

// A transfer of n bytes, with the fault applied.
template <typename F> int transfer(op o, int fd, unsigned n, F real)
{
    switch (fd >= 3 ? fault_for(o) : NONE) {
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
    return transfer(READ, fd, n, [&](unsigned m) { return real_read(fd, buf, m); });
}

int __cdecl faulty_write(int fd, const void *buf, unsigned n)
{
    return transfer(WRITE, fd, n, [&](unsigned m) { return real_write(fd, buf, m); });
}

int __cdecl faulty_commit(int fd)
{
    if (fd >= 3 && fault_for(COMMIT) != NONE) {
        errno = EIO;
        return -1;
    }
    return real_commit(fd);
}

int __cdecl faulty_close(int fd)
{
    bool fail = fd >= 3 && fault_for(CLOSE) != NONE;
    int r = real_close(fd);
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
    HANDLE h = real_CreateFileW(name, access, share, sa, how, flags, tmpl);
    for (HANDLE &slot : opened)
        if (h != INVALID_HANDLE_VALUE && !slot) {
            slot = h;
            break;
        }
    return h;
}

// Other handles (of the runtime's own) are closed here too: only those of
// CreateFileW are counted.
BOOL WINAPI counted_CloseHandle(HANDLE h)
{
    BOOL ok = real_CloseHandle(h);
    for (HANDLE &slot : opened)
        if (ok && slot == h)
            slot = nullptr;
    return ok;
}

} // namespace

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
}
