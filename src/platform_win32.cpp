// Windows host, through the C runtime's handle-level calls.
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

void sys_init()
{
    // Standard input is read as text, so CR LF ends a line in one line
    // break; every file the program opens is binary.
    _setmode(_fileno(stdin), _O_TEXT);
}

int sys_open(const char *name)
{
    return _open(name, _O_RDONLY | _O_BINARY);
}

int sys_create(const char *name)
{
    // An ordinary writable file; a read-only one of that name is refused.
    return _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// The C runtime reports no interrupted calls, so a transfer ends at the first
// call that moves nothing: end of file, a full disk or an error. The caller
// sees fewer bytes than it asked for in every such case.
long sys_read(int h, void *buf, unsigned n)
{
    char *p = static_cast<char *>(buf);
    unsigned done = 0;
    for (int r; done < n && (r = _read(h, p + done, n - done)) > 0;)
        done += static_cast<unsigned>(r);
    return static_cast<long>(done);
}

long sys_write(int h, const void *buf, unsigned n)
{
    const char *p = static_cast<const char *>(buf);
    unsigned done = 0;
    for (int r; done < n && (r = _write(h, p + done, n - done)) > 0;)
        done += static_cast<unsigned>(r);
    return static_cast<long>(done);
}

int sys_sync(int h)
{
    if (_commit(h) == 0)
        return 0;
    // A pipe, the console or NUL has nothing to sync.
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(h))) == FILE_TYPE_DISK ? -1 : 0;
}

int sys_close(int h)
{
    return _close(h) == 0 ? 0 : -1;
}

// The identity of a file: its volume and its index there.
static bool file_id(HANDLE f, BY_HANDLE_FILE_INFORMATION *info)
{
    return f != INVALID_HANDLE_VALUE && GetFileInformationByHandle(f, info);
}

int sys_same_file(int h, const char *name)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!file_id(reinterpret_cast<HANDLE>(_get_osfhandle(h)), &a))
        return 0;
    // No access asked for: only the identity is read.
    HANDLE f = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool same = file_id(f, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    return same;
}

int sys_same_handle(int a, int b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_id(reinterpret_cast<HANDLE>(_get_osfhandle(a)), &x) &&
           file_id(reinterpret_cast<HANDLE>(_get_osfhandle(b)), &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

void sys_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    // The C runtime buffers whole blocks where a line was asked for.
    fflush(stdout);
}

void get_line(char *buf, int cap)
{
    fflush(stdout);
    // The end of input is not remembered: the console may have more to give.
    if (!fgets(buf, cap, stdin))
        clearerr(stdin); // the buffer keeps what it held
}

void sys_exit(int status)
{
    exit(status);
}
