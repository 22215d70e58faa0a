// The GEMDOS calls. GEMDOS takes its arguments on the stack, a word with the
// function's number first and then words and longs as each function has
// them; so each call lays them out as words in the order GEMDOS reads them,
// and tos_trap1 pushes that block and traps.
#include "tosrt.h"

#include <cstdint>

extern "C" long tos_trap1(const uint16_t *args, uint32_t bytes);

// The block is copied onto the stack from its end, so that it lies there in
// its own order. GEMDOS may change d0-d2 and a0-a2; the compiler expects
// d2 and a2 kept, and a3 holds the stack pointer across the trap.
asm(R"(
    .pushsection .text.tos_trap1, "ax", @progbits
    .globl tos_trap1
tos_trap1:
    movem.l %d2/%a2-%a3, -(%sp)
    move.l 16(%sp), %a0
    move.l 20(%sp), %d0
    move.l %sp, %a3
    lea 0(%a0,%d0.l), %a0
1:
    subq.l #2, %d0
    bcs 2f
    move.w -(%a0), -(%sp)
    bra 1b
2:
    trap #1
    move.l %a3, %sp
    movem.l (%sp)+, %d2/%a2-%a3
    rts
    .popsection
)");

// A long as the two words GEMDOS reads it in, the high one first.
#define L(x) static_cast<uint16_t>(static_cast<uint32_t>(x) >> 16), static_cast<uint16_t>(x)
#define P(p) L(reinterpret_cast<uintptr_t>(p))
#define W(x) static_cast<uint16_t>(x)
#define CALL(...)                                                                                            \
    do {                                                                                                     \
        const uint16_t args[] = {__VA_ARGS__};                                                               \
        return tos_trap1(args, sizeof args);                                                                 \
    } while (0)

long tos_fopen(const char *name, unsigned mode)
{
    CALL(0x3D, P(name), W(mode));
}

long tos_fcreate(const char *name, unsigned attr)
{
    CALL(0x3C, P(name), W(attr));
}

long tos_fread(int h, void *buf, uint32_t n)
{
    CALL(0x3F, W(h), L(n), P(buf));
}

long tos_fwrite(int h, const void *buf, uint32_t n)
{
    CALL(0x40, W(h), L(n), P(buf));
}

long tos_fclose(int h)
{
    CALL(0x3E, W(h));
}

long tos_fseek(int h, int32_t off, unsigned how)
{
    CALL(0x42, L(off), W(h), W(how));
}

long tos_fdelete(const char *name)
{
    CALL(0x41, P(name));
}

long tos_fattrib(const char *name, unsigned set, unsigned at)
{
    CALL(0x43, P(name), W(set), W(at));
}

long tos_fsetdta(void *dta)
{
    CALL(0x1A, P(dta));
}

long tos_fsfirst(const char *name, unsigned attr)
{
    CALL(0x4E, P(name), W(attr));
}

long tos_dfree(uint32_t info[4], unsigned drive)
{
    CALL(0x36, P(info), W(drive));
}

long tos_fdatime(int h, uint16_t stamp[2])
{
    CALL(0x57, P(stamp), W(h), W(0));
}

long tos_dgetdrv()
{
    CALL(0x19);
}

long tos_dgetpath(char *buf, unsigned drive)
{
    CALL(0x47, P(buf), W(drive));
}

long tos_dsetpath(const char *path)
{
    CALL(0x3B, P(path));
}

long tos_malloc(uint32_t n)
{
    CALL(0x48, L(n));
}

long tos_mshrink(void *block, uint32_t n)
{
    CALL(0x4A, W(0), P(block), L(n));
}

long tos_fdup(int h)
{
    CALL(0x45, W(h));
}

long tos_fforce(int std, int h)
{
    CALL(0x46, W(std), W(h));
}

long tos_pexec(const char *name, const char *tail)
{
    CALL(0x4B, W(0), P(name), P(tail), L(0));
}

void tos_pterm(int status)
{
    const uint16_t args[] = {0x4C, W(status)};
    tos_trap1(args, sizeof args);
    for (;;)
        ; // Pterm does not come back
}
