// The test-only hook on the TOS splitter's disk calls: a build of KOLSPLIT
// linked with --wrap for tos_fwrite and tos_fclose (KOLSPLITH.TTP), whose
// orders come from C:\TOSHOOK.TXT, words apart:
//   spoil=N  the N-th write to a file (not to a standard handle) changes its
//            first byte on the way to the disk: the volume reads back other
//            bytes than were written, as from a bad sector
//   fail=N   the N-th write to a file fails (GEMDOS's EWRITF), nothing written
//   close=N  the N-th close of a file fails (EWRITF) after it is closed
// Each order holds once; the program itself is not changed.
#include "tosrt.h"

#include <cstdint>
#include <cstring>

extern "C" {
long __real_tos_fwrite(int h, const void *buf, uint32_t n);
long __real_tos_fclose(int h);
long __wrap_tos_fwrite(int h, const void *buf, uint32_t n);
long __wrap_tos_fclose(int h);
}

static const long EWRITF = -10;   // GEMDOS: write fault
static bool loaded;               // the orders have been read
static long spoil, fail, closing; // the calls the orders name; 0 for none
static long writes, closes;       // the calls to files made so far

static bool starts(const char *p, const char *key)
{
    while (*key && *p == *key)
        p++, key++;
    return *key == 0;
}

// The number after key (a word of text that begins with it); 0 for none.
static long number_after(const char *text, const char *key)
{
    const char *p = text;
    size_t k = strlen(key);
    for (; *p; p++)
        if (starts(p, key) && (p == text || p[-1] == ' ' || p[-1] == '\n')) {
            long n = 0;
            for (p += k; *p >= '0' && *p <= '9'; p++)
                n = n * 10 + (*p - '0');
            return n;
        }
    return 0;
}

static void load()
{
    if (loaded)
        return;
    loaded = true;
    static char text[128];
    long h = tos_fopen("C:\\TOSHOOK.TXT", 0);
    if (h < 6)
        return;
    long n = tos_fread(static_cast<int>(h), text, sizeof text - 1);
    __real_tos_fclose(static_cast<int>(h));
    text[n > 0 ? n : 0] = 0;
    spoil = number_after(text, "spoil=");
    fail = number_after(text, "fail=");
    closing = number_after(text, "close=");
}

long __wrap_tos_fwrite(int h, const void *buf, uint32_t n)
{
    if (h < 6 || n == 0)
        return __real_tos_fwrite(h, buf, n);
    load();
    writes++;
    if (writes == fail)
        return EWRITF;
    if (writes != spoil)
        return __real_tos_fwrite(h, buf, n);
    // The caller's buffer, changed for the call only: the disk gets
    // another first byte, the program keeps what it meant to write.
    char *p = static_cast<char *>(const_cast<void *>(buf));
    p[0] = static_cast<char>(p[0] ^ 0x5A);
    long r = __real_tos_fwrite(h, buf, n);
    p[0] = static_cast<char>(p[0] ^ 0x5A);
    return r;
}

long __wrap_tos_fclose(int h)
{
    long r = __real_tos_fclose(h);
    if (h < 6)
        return r;
    load();
    return ++closes == closing ? EWRITF : r;
}
