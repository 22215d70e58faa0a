// The launcher of tests/tosrun.py: a TOS program that Hatari starts after
// EmuTOS has booted (--auto), which gives it no command line. It reads what
// to run from D:\RUN.INF (the program's name, a line break, its command
// tail), makes D:\IN.TXT (where there is one) standard input and
// D:\OUT.TXT standard output by Fforce, makes C:\ the current directory
// (or the one D:\DIR.INF names, "X:\DIR"), runs the program with Pexec and
// ends Hatari with the program's exit status through the native features
// (NF_EXIT). A failure of its own is named on the host's standard error
// (NF_STDERR) and ends Hatari with status 125. The run's length in the ST's
// 200 Hz ticks (_hz_200, read in supervisor mode), from just before the
// Pexec to just after it, goes to D:\TICKS.TXT, for the benchmark.
#include "tosrt.h"

#include <cstdint>
#include <cstring>

extern "C" {
long tos_trap1(const uint16_t *args, uint32_t bytes); // tos/gemdos.cpp
long nf_id(const char *name);                         // the feature's id, 0 when Hatari has none
long nf_call(long id, long arg);                      // the feature called with one argument
}

// Hatari's native features: two opcodes that no 68000 has, which Hatari
// takes as calls with their arguments on the stack above the return address.
asm(R"(
    .pushsection .text.nf, "ax", @progbits
    .globl nf_id
nf_id:
    .dc.w 0x7300
    rts
    .globl nf_call
nf_call:
    .dc.w 0x7301
    rts
    .popsection
)");

#define L(x) static_cast<uint16_t>(static_cast<uint32_t>(x) >> 16), static_cast<uint16_t>(x)
#define P(p) L(reinterpret_cast<uintptr_t>(p))

static long fforce(int std, int h)
{
    const uint16_t args[] = {0x46, static_cast<uint16_t>(std), static_cast<uint16_t>(h)};
    return tos_trap1(args, sizeof args);
}

static long dsetdrv(int drive)
{
    const uint16_t args[] = {0x0E, static_cast<uint16_t>(drive)};
    return tos_trap1(args, sizeof args);
}

static long dsetpath(const char *path)
{
    const uint16_t args[] = {0x3B, P(path)};
    return tos_trap1(args, sizeof args);
}

static long pexec(const char *name, const char *tail)
{
    const uint16_t args[] = {0x4B, 0, P(name), P(tail), L(0)};
    return tos_trap1(args, sizeof args);
}

static long hz200; // _hz_200 as read_hz200 found it

static long read_hz200()
{
    asm volatile("move.l 0x4BA.w, %0" : "=d"(hz200)); // the 200 Hz counter, in supervisor memory
    return 0;
}

// XBIOS 38 (Supexec): f called in supervisor mode.
static void supexec(long (*f)())
{
    asm volatile("move.l %0, -(%%sp)\n\t"
                 "move.w #38, -(%%sp)\n\t"
                 "trap #14\n\t"
                 "addq.l #6, %%sp"
                 :
                 : "a"(f)
                 : "d0", "d1", "d2", "a0", "a1", "a2", "memory", "cc");
}

static long ticks()
{
    supexec(read_hz200);
    return hz200;
}

// D:\TICKS.TXT: n in decimal.
static void write_ticks(long n)
{
    char text[16];
    char *p = text + sizeof text;
    *--p = '\n';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    long h = tos_fcreate("D:\\TICKS.TXT", 0);
    if (h >= 0) {
        tos_fwrite(static_cast<int>(h), p, static_cast<uint32_t>(text + sizeof text - p));
        tos_fclose(static_cast<int>(h));
    }
}

[[noreturn]] static void quit(long status)
{
    nf_call(nf_id("NF_EXIT"), status);
    tos_pterm(static_cast<int>(status)); // without native features: the watchdog ends Hatari
}

[[noreturn]] static void fail(const char *what)
{
    long err = nf_id("NF_STDERR");
    nf_call(err, reinterpret_cast<uintptr_t>("toslaunch: "));
    nf_call(err, reinterpret_cast<uintptr_t>(what));
    nf_call(err, reinterpret_cast<uintptr_t>("\n"));
    quit(125);
}

static char inf[512];  // D:\RUN.INF
static char dir[128];  // D:\DIR.INF: the directory to start in
static char tail[130]; // the command tail as Pexec takes it: its length, the text, a zero

int main(int, char **)
{
    long h = tos_fopen("D:\\RUN.INF", 0);
    if (h < 0)
        fail("cannot open D:\\RUN.INF");
    long n = tos_fread(static_cast<int>(h), inf, sizeof inf - 1);
    tos_fclose(static_cast<int>(h));
    if (n <= 0)
        fail("cannot read D:\\RUN.INF");
    inf[n] = 0;
    char *args = strcspn(inf, "\n") < static_cast<size_t>(n) ? inf + strcspn(inf, "\n") : nullptr;
    if (!args)
        fail("no line break in D:\\RUN.INF");
    *args++ = 0;
    size_t len = strlen(args);
    if (len > 127)
        fail("a command tail past 127 characters");
    tail[0] = static_cast<char>(len);
    strcpy(tail + 1, args);

    // Without D:\IN.TXT standard input stays the keyboard.
    long in = tos_fopen("D:\\IN.TXT", 0);
    long out = tos_fcreate("D:\\OUT.TXT", 0);
    if (out < 0)
        fail("cannot create D:\\OUT.TXT");
    if ((in >= 0 && fforce(0, static_cast<int>(in)) != 0) || fforce(1, static_cast<int>(out)) != 0)
        fail("Fforce failed");
    strcpy(dir, "C:\\");
    h = tos_fopen("D:\\DIR.INF", 0);
    if (h >= 0) {
        n = tos_fread(static_cast<int>(h), dir, sizeof dir - 1);
        tos_fclose(static_cast<int>(h));
        dir[n > 0 ? n : 0] = 0;
    }
    if (dir[0] < 'A' || dir[0] > 'Z' || dir[1] != ':' || dsetdrv(dir[0] - 'A') < 0 || dsetpath(dir + 2) != 0)
        fail("cannot make the directory of D:\\DIR.INF (or C:\\) the current one");
    long start = ticks();
    long status = pexec(inf, tail);
    write_ticks(ticks() - start);
    if (status < 0 && status >= -67 && status <= -32)
        fail("Pexec failed"); // a GEMDOS error, not a status the program ended with
    quit(status);
}
