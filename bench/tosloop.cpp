// The bare loops the TOS benchmark (bench/tosbench.py) compares the
// programs with, on the TOS runtime: "copy IN OUT" moves IN into OUT in
// 32000-byte Fread and Fwrite calls, the merge's work without its checks;
// "verify IN OUT" does the same and then reads OUT back in the same chunks
// and compares it with IN, the splitter's work without its checks. Status 0
// when all went well, 1 otherwise.
#include "tosrt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The chunk read, and the chunk read back: Malloc'd, as the programs'
// buffer is, so that the start costs the same (TOS loads no larger bss).
static char *buf, *back;
static const uint32_t CHUNK = 32000;

static long copy(const char *in, const char *out)
{
    long i = tos_fopen(in, 0), o = tos_fcreate(out, 0);
    if (i < 6 || o < 6)
        return -1;
    long total = 0, n;
    while ((n = tos_fread(static_cast<int>(i), buf, CHUNK)) > 0) {
        if (tos_fwrite(static_cast<int>(o), buf, static_cast<uint32_t>(n)) != n)
            return -1;
        total += n;
    }
    tos_fclose(static_cast<int>(i));
    return n < 0 || tos_fclose(static_cast<int>(o)) != 0 ? -1 : total;
}

static bool same(const char *in, const char *out)
{
    long i = tos_fopen(in, 0), o = tos_fopen(out, 0);
    if (i < 6 || o < 6)
        return false;
    for (;;) {
        long n = tos_fread(static_cast<int>(i), buf, CHUNK);
        long m = tos_fread(static_cast<int>(o), back, CHUNK);
        if (n != m || n < 0)
            return false;
        if (n == 0)
            break;
        if (memcmp(buf, back, static_cast<size_t>(n)) != 0)
            return false;
    }
    tos_fclose(static_cast<int>(i));
    tos_fclose(static_cast<int>(o));
    return true;
}

int main(int argc, char **argv)
{
    buf = static_cast<char *>(malloc(CHUNK));
    back = static_cast<char *>(malloc(CHUNK));
    if (argc != 4 || !buf || !back)
        return 1;
    if (strcmp(argv[1], "copy") == 0)
        return copy(argv[2], argv[3]) >= 0 ? 0 : 1;
    if (strcmp(argv[1], "verify") == 0)
        return copy(argv[2], argv[3]) >= 0 && same(argv[2], argv[3]) ? 0 : 1;
    return 1;
}
