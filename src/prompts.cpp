/*
 * Console output and fatal exits go through the sys_ calls, and two open files are compared in
 * step through the halves of one caller-supplied buffer.
 */
#include "prompts.h"

#include "names.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>

static const uint16_t _program_version = 0x0100; // major in the high byte

char *start_program(const char *title)
{
    sys_print("%s\n", title);
    // The low byte prints as two hex digits: 0x0100 shows as 1.00, and 0x0110 would show as 1.10.
    sys_print("Version %u.%02x\n\n", _program_version >> 8, _program_version & 0xFF);
    char *buf = static_cast<char *>(malloc(BUFSIZE));
    if (!buf) {
        sys_print("Error: cannot allocate disk buffer\n");
        sys_exit(1);
    }
    return buf;
}

void get_answer(char *name)
{
    name[0] = 0; // end of input counts as an empty answer
    get_line(name, ANSWERCAP);
    size_t n = strlen(name);
    // An answer cut at 79 bytes has no line break to remove.
    if (n > 0 && name[n - 1] == '\n')
        name[n - 1] = 0;
}

void get_dest_path()
{
    sys_print("Destination directory: ");
    get_answer(destname);
}

void write_err()
{
    sys_print("Write error\n");
    sys_exit(1);
}

int same_bytes(int a, int b, uint64_t n, char *buf)
{
    const uint16_t half = BUFSIZE / 2;
    while (n != 0) {
        // For n = 40000 the rounds take 16000, 16000 and 8000 bytes; n = 0 reads nothing and gives
        // 1.
        uint16_t u = n < half ? static_cast<uint16_t>(n) : half;
        long ra = sys_read(a, buf, u);
        long rb = sys_read(b, buf + half, u);
        if (ra < 0 || rb < 0)
            return -1;
        if (ra != u || rb != u || memcmp(buf, buf + half, u) != 0)
            return 0;
        n -= u;
    }
    return 1;
}
