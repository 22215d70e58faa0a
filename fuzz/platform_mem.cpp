// An in-memory host for fuzzing: volumes, the output file and standard input
// live in buffers the fuzz target fills, and the program's ending returns to
// the target instead of ending the process.
#include "platform_mem.h"

#include "../src/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

mem_file mem_files[MEM_FILES];
int mem_nfiles;
std::vector<unsigned char> mem_output;
int mem_creates;
const unsigned char *mem_stdin;
size_t mem_stdin_len;
jmp_buf mem_exit;

static const unsigned char *open_data[MEM_HANDLES]; // per handle: file bytes
static size_t open_len[MEM_HANDLES];                // and their number,
static size_t open_pos[MEM_HANDLES];                // and where reading is
static bool open_used[MEM_HANDLES];
static bool open_out[MEM_HANDLES]; // the handle is the output file

static int new_handle()
{
    for (int h = 3; h < MEM_HANDLES; h++)
        if (!open_used[h]) {
            open_used[h] = true;
            open_out[h] = false;
            open_pos[h] = 0;
            return h;
        }
    return -1;
}

void mem_reset()
{
    for (int h = 0; h < MEM_HANDLES; h++)
        open_used[h] = false;
    mem_nfiles = 0;
    mem_output.clear();
    mem_creates = 0;
}

void sys_init()
{
}

int sys_open(const char *name)
{
    for (int i = 0; i < mem_nfiles; i++)
        if (strcmp(mem_files[i].name, name) == 0) {
            int h = new_handle();
            if (h != -1) {
                open_data[h] = mem_files[i].data;
                open_len[h] = mem_files[i].len;
            }
            return h;
        }
    return -1;
}

int sys_create(const char *name)
{
    if (!name[0])
        return -1;
    int h = new_handle();
    if (h != -1) {
        open_out[h] = true;
        mem_output.clear();
        mem_creates++;
    }
    return h;
}

long sys_read(int h, void *buf, unsigned n)
{
    if (h < 0 || h >= MEM_HANDLES || !open_used[h] || open_out[h])
        return -1;
    size_t k = std::min<size_t>(n, open_len[h] - open_pos[h]);
    memcpy(buf, open_data[h] + open_pos[h], k);
    open_pos[h] += k;
    return static_cast<long>(k);
}

long sys_write(int h, const void *buf, unsigned n)
{
    if (h < 0 || h >= MEM_HANDLES || !open_used[h] || !open_out[h])
        return -1;
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    mem_output.insert(mem_output.end(), p, p + n);
    return n;
}

int sys_close(int h)
{
    if (h < 0 || h >= MEM_HANDLES || !open_used[h])
        return -1;
    open_used[h] = false;
    return 0;
}

int sys_sync(int h)
{
    return h >= 0 && h < MEM_HANDLES && open_used[h] && open_out[h] ? 0 : -1;
}

int sys_same_file(int, const char *)
{
    return 0;
}

int sys_same_handle(int a, int b)
{
    return a == b;
}

void sys_print(const char *fmt, ...)
{
    // Formatted and dropped: what matters is that every message formats.
    char text[2 * 4096 + 64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
}

void get_line(char *buf, int cap)
{
    if (mem_stdin_len == 0)
        return;
    int n = 0;
    while (n < cap - 1 && mem_stdin_len > 0) {
        char c = static_cast<char>(*mem_stdin++);
        mem_stdin_len--;
        buf[n++] = c;
        if (c == '\n')
            break;
    }
    buf[n] = 0;
}

void sys_exit(int status)
{
    longjmp(mem_exit, status + 1);
}
