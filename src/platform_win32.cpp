// Windows host. Inside the program names are UTF-8, so that the name rules
// work on bytes as they do on POSIX; the system is always called with UTF-16
// (the W calls), never through the ANSI code page, whose best-fit mapping
// would turn a name it cannot hold into a look-alike of another file.
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// The longest path the system takes, in UTF-16 units, terminating zero included.
static const int WIDECAP = 32768;

// The system converts between UTF-8 and UTF-16 both ways. Its strict flags
// make it refuse what is not well-formed (a stray or overlong byte, an
// encoded surrogate or a value past U+10FFFF in UTF-8, a lone surrogate in
// UTF-16) rather than turn it into U+FFFD, the name of another file.

// UTF-16 to UTF-8: the bytes written, or -1 when they would not fit in cap.
// A lone surrogate, which a Windows name may hold, gets the 3-byte form of
// its value: UTF-8 has no such form, so the name opens nothing when it goes
// back to the system, rather than the file of a look-alike name.
int utf8_from_wide(const wchar_t *w, int n, char *out, int cap)
{
    int k = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, n, out, cap, nullptr, nullptr);
    if (k > 0 || n == 0)
        return k;
    if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION)
        return -1; // it does not fit
    // One character at a time: a pair of surrogates, or one unit.
    k = 0;
    for (int i = 0, len; i < n; i += len) {
        len = i + 1 < n && IS_SURROGATE_PAIR(w[i], w[i + 1]) ? 2 : 1;
        int r = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w + i, len, out + k, cap - k, nullptr,
                                    nullptr);
        if (r == 0) {
            unsigned c = static_cast<unsigned short>(w[i]);
            if (cap - k < 3)
                return -1;
            out[k++] = static_cast<char>(0xE0 | c >> 12);
            out[k++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            k += r;
        }
    }
    return k;
}

static wchar_t wname[WIDECAP]; // the name being opened, as the system takes it
static wchar_t wfull[WIDECAP]; // its absolute form, with room for a prefix

// The UTF-16 name for the file calls, or null when name is not well-formed
// UTF-8: no file can have such a name, so the call fails as for any name
// that does not exist.
static const wchar_t *system_name(const char *name)
{
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wname, WIDECAP) == 0)
        return nullptr;
    // Past MAX_PATH the ordinary calls fail unless the whole system has
    // been switched to long paths; the \\?\ form of the absolute path has no
    // such limit anywhere. GetFullPathNameW applies the clean-up the ordinary
    // calls do (either separator, "." and "..", trailing dots and spaces), so
    // the long form names the very file the short one would. Shorter names
    // go as given, device names such as NUL included.
    const int room = 8; // "\\?\UNC\" in place of the "\\" of a share
    DWORD fl = GetFullPathNameW(wname, WIDECAP - room, wfull + room, nullptr);
    if (fl < MAX_PATH || fl >= static_cast<DWORD>(WIDECAP - room))
        return wname;
    wchar_t *full = wfull + room;
    if (wcsncmp(full, L"\\\\?\\", 4) == 0 || wcsncmp(full, L"\\\\.\\", 4) == 0)
        return full;
    if (wcsncmp(full, L"\\\\", 2) == 0) {
        memcpy(full - 6, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
        return full - 6;
    }
    memcpy(full - 4, L"\\\\?\\", 4 * sizeof(wchar_t));
    return full - 4;
}

static bool conin;  // standard input is a console: read as UTF-16
static bool conout; // standard output is a console: written as UTF-16

void sys_init()
{
    DWORD mode;
    conin = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    conout = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    // Answers from a file or a pipe are taken as bytes: get_line itself ends
    // a line at LF or CR LF and cuts only between characters, and takes a
    // Ctrl-Z as one end of input, where the C runtime's text mode would end
    // a file or a pipe there for good. Output to a file or a pipe stays
    // text, so that each line ends in CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
}

int sys_open(const char *name)
{
    const wchar_t *w = system_name(name);
    return w ? _wopen(w, _O_RDONLY | _O_BINARY) : -1;
}

int sys_create(const char *name)
{
    // An ordinary writable file; a read-only one of that name is refused.
    const wchar_t *w = system_name(name);
    return w ? _wopen(w, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE) : -1;
}

// A file opened with FILE_FLAG_NO_BUFFERING is read straight from the
// device, but only in whole sectors, into memory aligned to a sector, at
// offsets of whole sectors. The caller reads it in pieces of any size: they
// are handed out of this staging buffer, which is filled from the file in
// whole sectors, in order from its start.
static const unsigned STAGECAP = 32768;          // bytes of the staging buffer: whole sectors of any disk
static const unsigned STAGEALIGN = 4096;         // its alignment: that of the largest sector in use
alignas(STAGEALIGN) static char stage[STAGECAP]; // the sectors last read
static int uncached = -1;                        // the handle read through stage; -1: none
static unsigned sectorsize;                      // the sector of its disk, a divisor of STAGECAP
static unsigned stagepos, stagelen;              // the next byte of stage to hand out; bytes in it
static bool stageend;                            // the end of the file has been met

static long read_staged(void *buf, unsigned n)
{
    char *p = static_cast<char *>(buf);
    unsigned done = 0;
    while (done < n) {
        if (stagepos == stagelen) {
            if (stageend)
                break;
            int r = _read(uncached, stage, STAGECAP);
            stagepos = 0;
            stagelen = r > 0 ? static_cast<unsigned>(r) : 0;
            // Only the end of the file leaves a part of a sector: after that
            // the file's position is no longer a sector's, and nothing is left
            // to read. A failure ends the reading too.
            stageend = r <= 0 || stagelen % sectorsize != 0;
            continue;
        }
        unsigned k = stagelen - stagepos < n - done ? stagelen - stagepos : n - done;
        memcpy(p + done, stage + stagepos, k);
        stagepos += k;
        done += k;
    }
    return static_cast<long>(done);
}

// The C runtime reports no interrupted calls, so a transfer ends at the first
// call that moves nothing: end of file, a full disk or an error. The caller
// sees fewer bytes than it asked for in every such case.
long sys_read(int h, void *buf, unsigned n)
{
    if (h == uncached)
        return read_staged(buf, n);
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

unsigned sys_transfer_size(uint64_t, unsigned n)
{
    return n; // the system's cache takes a transfer of any size as well
}

int sys_sync(int h)
{
    if (_commit(h) == 0)
        return 0;
    // A pipe, the console or NUL has nothing to sync.
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(h))) == FILE_TYPE_DISK ? -1 : 0;
}

static int created = -1;            // the file sys_create_nowait made last, while it is open
static wchar_t createddir[WIDECAP]; // the directory it was made in, absolute, ending in '\\'

int sys_close(int h)
{
    if (h == uncached)
        uncached = -1;
    if (h == created)
        created = -1;
    return _close(h) == 0 ? 0 : -1;
}

// Opening a file here never waits on its other end: a pipe without a free
// instance, say, fails at once. A directory does not open as a file.
int sys_open_nowait(const char *name)
{
    return sys_open(name);
}

// The name is opened as itself, never through a symbolic link or a junction
// in its place (FILE_FLAG_OPEN_REPARSE_POINT), and what was opened is looked
// at through the handle: a reparse point is closed again unwritten. The look
// and the write are at the one object, so nothing put in the name's place
// between them is written through; the file is truncated only after the
// look, so that a link itself keeps its data. No other program may delete
// or rename the file while it is open. A read-only file is refused, as
// Windows refuses to open one for writing: Wine run by root would open it.
// The directory the file is made in is kept for sys_room: Wine cannot tell
// the name of an open file whose path is longer than MAX_PATH.
int sys_create_nowait(const char *name)
{
    const wchar_t *w = system_name(name);
    if (!w)
        return -1;
    HANDLE f = CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    // A device, a pipe or the console takes no truncation; the caller finds
    // that it is not a file.
    if (GetFileType(f) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info;
        const DWORD refused =
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
        if (!GetFileInformationByHandle(f, &info) || (info.dwFileAttributes & refused) || !SetEndOfFile(f)) {
            CloseHandle(f);
            return -1;
        }
    }
    int h = _open_osfhandle(reinterpret_cast<intptr_t>(f), _O_BINARY);
    if (h == -1) {
        CloseHandle(f);
        return -1;
    }
    wchar_t *file = nullptr;
    DWORD n = GetFullPathNameW(w, WIDECAP, createddir, &file);
    if (n > 0 && n < static_cast<DWORD>(WIDECAP) && file && file > createddir) {
        *file = 0;
        created = h;
    }
    return h;
}

int sys_remove(const char *name)
{
    const wchar_t *w = system_name(name);
    return w && DeleteFileW(w) ? 0 : -1;
}

// What the system tells of the ordinary file open on h; false for anything
// else. FILE_TYPE_DISK is any file of a file system; a directory is one too.
static bool ordinary_file(int h, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE f = reinterpret_cast<HANDLE>(_get_osfhandle(h));
    return GetFileType(f) == FILE_TYPE_DISK && GetFileInformationByHandle(f, info) &&
           !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

int sys_file_size(int h, uint64_t *size)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!ordinary_file(h, &info))
        return -1;
    *size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return 0;
}

int sys_file_stamp(int h, uint64_t *stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!ordinary_file(h, &info))
        return -1;
    // Units of 100 ns since 1601, as the file system keeps them.
    *stamp =
        static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    return 0;
}

int sys_seek(int h, uint64_t pos)
{
    if (pos > static_cast<uint64_t>(INT64_MAX))
        return -1;
    return _lseeki64(h, static_cast<__int64>(pos), SEEK_SET) == static_cast<__int64>(pos) ? 0 : -1;
}

int sys_room(int h, uint64_t *room, uint64_t)
{
    // The free bytes of the disk that this user may take, in whole clusters
    // (Wine counts them in units of 4096 bytes). FAT keeps the chain of a
    // file's clusters in its table and NTFS a file's runs in its record,
    // which the file, created already, has: neither takes more of the room.
    // The directory names the disk, as GetDiskFreeSpaceExW takes it (a
    // share's name too, which must end in '\\').
    ULARGE_INTEGER avail;
    if (h != created || !GetDiskFreeSpaceExW(createddir, &avail, nullptr, nullptr))
        return -1;
    *room = avail.QuadPart;
    return 0;
}

uint64_t sys_file_limit()
{
    // The C runtime's offsets have 64 bits; a file system's own limit (FAT's
    // 4 GiB) shows as a failed write.
    return static_cast<uint64_t>(INT64_MAX);
}

int sys_is_dir(const char *name)
{
    const wchar_t *w = system_name(name[0] ? name : ".");
    DWORD a = w ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void sys_verify_writes()
{
    // Windows has no such setting: the read-back checks every volume.
}

// The size of a sector of the disk that holds name, or 0 when the system
// cannot tell.
static unsigned sector_of(const wchar_t *name)
{
    static wchar_t root[WIDECAP]; // the mount point of that disk
    DWORD spc, bps, freec, total;
    if (!GetVolumePathNameW(name, root, WIDECAP) || !GetDiskFreeSpaceW(root, &spc, &bps, &freec, &total))
        return 0;
    return bps;
}

int sys_open_uncached(const char *name)
{
    const wchar_t *w = system_name(name);
    if (!w || uncached != -1)
        return -1;
    // Whole sectors fill the staging buffer exactly, and its alignment is
    // a sector's.
    unsigned sector = sector_of(w);
    if (sector == 0 || sector > STAGEALIGN || (sector & (sector - 1)) != 0)
        return -1;
    HANDLE f = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    int h = _open_osfhandle(reinterpret_cast<intptr_t>(f), _O_RDONLY | _O_BINARY);
    if (h == -1) {
        CloseHandle(f);
        return -1;
    }
    uncached = h;
    sectorsize = sector;
    stagepos = stagelen = 0;
    stageend = false;
    return h;
}

// The identity of a file: its volume and its index there.
static bool file_id(HANDLE f, BY_HANDLE_FILE_INFORMATION *info)
{
    return f != INVALID_HANDLE_VALUE && GetFileInformationByHandle(f, info);
}

int sys_same_file(int h, const char *name)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    const wchar_t *w = system_name(name);
    if (!w || !file_id(reinterpret_cast<HANDLE>(_get_osfhandle(h)), &a))
        return 0;
    // No access asked for: only the identity is read.
    HANDLE f = CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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

// One message, formatted. The longest is a whole argument refused as too
// long: at most 32767 UTF-16 units of command line, 3 bytes each in UTF-8.
static char text[4 * WIDECAP];

// Shows UTF-8 text on the console, each line break as CR LF. Here the system
// converts leniently: a byte that begins no character, in a name from a pipe,
// is shown as U+FFFD.
static void write_console(const char *s, size_t n)
{
    static wchar_t w[sizeof text]; // never more units than bytes
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    int k = MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(n), w, static_cast<int>(sizeof text));
    for (int i = 0; i < k;) {
        int line = i;
        while (line < k && w[line] != L'\n')
            line++;
        DWORD put;
        for (; i < line; i += put)
            if (!WriteConsoleW(out, w + i, line - i, &put, nullptr) || put == 0)
                return;
        if (line < k) {
            if (!WriteConsoleW(out, L"\r\n", 2, &put, nullptr))
                return;
            i++;
        }
    }
}

void sys_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1;
    if (conout) {
        write_console(text, len);
    } else {
        // Every message goes out at once: the C runtime would hold whole
        // blocks back from a file or a pipe.
        fwrite(text, 1, len, stdout);
        fflush(stdout);
    }
}

// Answers are read ahead into this queue: bytes from the system wait in raw,
// and become text (a line break as one LF) in pend, where get_line takes
// whole characters from.
static char raw[4096];   // read from standard input, not yet looked at
static size_t rawpos;    // the next byte of raw to look at
static size_t rawlen;    // bytes in raw
static char pend[512];   // text read, not yet taken by get_line
static size_t pendlen;   // bytes in pend
static bool crheld;      // a CR was the last byte looked at
static bool skipline;    // the rest of a line after Ctrl-Z is dropped
static bool midline;     // text of the current line has been looked at
static wchar_t highheld; // the first half of a pair split by ReadConsoleW

// Fills raw from standard input; false when nothing could be read.
static bool read_raw()
{
    if (!conin) {
        int r = _read(0, raw, sizeof raw);
        if (r <= 0)
            return false;
        rawlen = static_cast<size_t>(r);
        rawpos = 0;
        return true;
    }
    // Each unit gives at most 3 bytes, a pair 4, so a read fits in raw.
    wchar_t w[1024];
    int k = 0;
    if (highheld)
        w[k++] = highheld, highheld = 0;
    DWORD got;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), w + k, 1024 - k, &got, nullptr) || got == 0)
        return false;
    k += static_cast<int>(got);
    if (IS_HIGH_SURROGATE(w[k - 1]) && k > 1)
        highheld = w[--k]; // its second half comes with the next read
    int n = utf8_from_wide(w, k, raw, sizeof raw);
    rawlen = n > 0 ? static_cast<size_t>(n) : 0;
    rawpos = 0;
    return n > 0;
}

// Moves what raw holds into pend, as far as pend has room: CR LF becomes LF,
// a CR alone stays. Ctrl-Z ends the input, as at the command prompt: false
// then. Text in front of it is taken first, by a read of its own; then the
// Ctrl-Z is one end of input, the rest of its line is dropped, and the read
// after that goes on with the next line. At the console, where each line is
// typed, a Ctrl-Z after text on its line has ended that text and goes with
// it: the next prompt waits for the user.
static bool cook()
{
    while (rawpos < rawlen && pendlen < sizeof pend - 1) {
        char c = raw[rawpos];
        if (skipline) {
            skipline = midline = c != '\n';
            rawpos++;
            continue;
        }
        if (c == 0x1A) {
            if (crheld) // a CR in front of it is text
                crheld = false, pend[pendlen++] = '\r';
            if (pendlen > 0)
                return false; // looked at again once the text in front is taken
            skipline = true;
            rawpos++;
            if (conin && midline)
                continue;
            return false;
        }
        midline = c != '\n';
        rawpos++;
        if (crheld) {
            crheld = false;
            if (c != '\n')
                pend[pendlen++] = '\r';
        }
        if (c == '\r')
            crheld = true;
        else
            pend[pendlen++] = c;
    }
    return true;
}

// More text into pend; false at the end of the input (this time).
static bool read_more()
{
    if (rawpos == rawlen && !read_raw()) {
        if (crheld) // a CR last in the input is text
            crheld = false, pend[pendlen++] = '\r';
        return false;
    }
    return cook();
}

// How many bytes the character at p takes: its full length when the n
// bytes there can begin one, else 1 (a byte that begins none). An overlong
// form or an encoded surrogate counts as one here: its bytes fit an answer
// as they would one by one, and the system refuses them in a name.
static size_t char_need(const char *p, size_t n)
{
    unsigned c = static_cast<unsigned char>(p[0]);
    size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    for (size_t i = 1; i < need && i < n; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 1;
    return need;
}

// Where the answer in pend ends, at most lim bytes of whole characters: n
// bytes for the caller, take bytes leave pend. False while pend cannot tell
// yet and more input may come.
static bool answer_end(size_t lim, bool ended, size_t *n, size_t *take)
{
    size_t k = 0, need = 0;
    while (k < pendlen && pend[k] != '\n') {
        need = char_need(pend + k, pendlen - k);
        if (k + need > pendlen) { // the character is not all there
            if (!ended && (k == 0 || k + need <= lim))
                return false; // the rest of it is on its way
            if (!ended)
                break; // it would not fit anyway
            need = 1;  // cut short by the end of input: stray bytes
        }
        if (k + need > lim)
            break; // it does not fit: the answer ends in front of it
        k += need;
    }
    if (k < pendlen && pend[k] == '\n') {
        *n = *take = k < lim ? k + 1 : k; // the line break, if it fits
    } else if (k < pendlen) {
        // The next character does not fit. Should not even the first fit
        // (the one-byte wait for ENTER), it is taken and dropped, so that a
        // read that finds text always takes some.
        *n = k;
        *take = k > 0 ? k : need;
    } else {
        if (!ended && k < lim)
            return false;
        *n = *take = k;
    }
    return true;
}

// Whole characters only, counted in bytes of UTF-8: an answer cut at the
// capacity ends before a character that would not fit, which stays pending
// for the next read.
void get_line(char *buf, int cap)
{
    fflush(stdout);
    size_t lim = static_cast<size_t>(cap - 1);
    if (lim > sizeof pend - 4)
        lim = sizeof pend - 4; // pend holds a character past the limit
    size_t n, take;
    bool ended = false;
    while (!answer_end(lim, ended, &n, &take))
        ended = !read_more();
    if (ended && pendlen == 0)
        return; // end of input: the buffer keeps what it held; the next call asks again
    memcpy(buf, pend, n);
    buf[n] = 0;
    pendlen -= take;
    memmove(pend, pend + take, pendlen);
}

void sys_exit(int status)
{
    exit(status);
}
