// The bare loops the TOS benchmark (bench/tosbench.py) compares the
// programs with, on the TOS runtime: "copy IN OUT" moves IN into OUT in
// 32000-byte Fread and Fwrite calls, the merge's work without its checks;
// "verify IN OUT" does the same and then reads OUT back in the same chunks
// and compares it with IN, the splitter's work without its checks. The
// same over the files the programs make or read: "split IN SIZE OUT..."
// copies IN into the files OUT... of SIZE bytes each (the last takes the
// rest) and reads each back and compares it with its part of IN; "join OUT
// IN..." copies the files IN... one after the other into OUT. Status 0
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

// Up to size bytes of the file open on i, from where it is, to the end of
// the file open on o; the bytes moved, -1 on a failure.
static long move(long i, long o, long size)
{
    long total = 0, n = 1;
    while (total < size && n > 0) {
        long want = size - total < static_cast<long>(CHUNK) ? size - total : CHUNK;
        n = tos_fread(static_cast<int>(i), buf, static_cast<uint32_t>(want));
        if (n > 0 && tos_fwrite(static_cast<int>(o), buf, static_cast<uint32_t>(n)) != n)
            return -1;
        total += n > 0 ? n : 0;
    }
    return n < 0 ? -1 : total;
}

static bool split(const char *in, long size, char **outs, int n)
{
    long i = tos_fopen(in, 0);
    if (i < 6)
        return false;
    for (int k = 0; k < n; k++) {
        long o = tos_fcreate(outs[k], 0);
        if (o < 6 || move(i, o, size) < 0 || tos_fclose(static_cast<int>(o)) != 0)
            return false;
    }
    // The read-back: each file against its part of the image.
    tos_fseek(static_cast<int>(i), 0, 0);
    for (int k = 0; k < n; k++) {
        long o = tos_fopen(outs[k], 0);
        if (o < 6)
            return false;
        for (long left = size; left > 0;) {
            long m = tos_fread(static_cast<int>(o), back, CHUNK);
            if (m <= 0)
                break;
            if (tos_fread(static_cast<int>(i), buf, static_cast<uint32_t>(m)) != m ||
                memcmp(buf, back, static_cast<size_t>(m)) != 0)
                return false;
            left -= m;
        }
        tos_fclose(static_cast<int>(o));
    }
    tos_fclose(static_cast<int>(i));
    return true;
}

static bool join(const char *out, char **ins, int n)
{
    long o = tos_fcreate(out, 0);
    if (o < 6)
        return false;
    for (int k = 0; k < n; k++) {
        long i = tos_fopen(ins[k], 0);
        if (i < 6 || move(i, o, 0x7FFFFFFF) < 0)
            return false;
        tos_fclose(static_cast<int>(i));
    }
    return tos_fclose(static_cast<int>(o)) == 0;
}

static long number(const char *p)
{
    long n = 0;
    while (*p >= '0' && *p <= '9')
        n = n * 10 + (*p++ - '0');
    return n;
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
    if (argc < 4 || !buf || !back)
        return 1;
    if (strcmp(argv[1], "split") == 0 && argc > 4)
        return split(argv[2], number(argv[3]), argv + 4, argc - 4) ? 0 : 1;
    if (strcmp(argv[1], "join") == 0)
        return join(argv[2], argv + 3, argc - 3) ? 0 : 1;
    if (argc != 4)
        return 1;
    if (strcmp(argv[1], "copy") == 0)
        return copy(argv[2], argv[3]) >= 0 ? 0 : 1;
    if (strcmp(argv[1], "verify") == 0)
        return copy(argv[2], argv[3]) >= 0 && same(argv[2], argv[3]) ? 0 : 1;
    return 1;
}
