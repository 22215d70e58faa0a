// Start and memory of the GEMDOS program. TOS loads it into the largest
// free block (the TPA), the basepage first and then its text, data and bss,
// and calls the start with the basepage's address above the return address
// on a stack at the top of that block.
#include "tosrt.h"

#include <cstdint>
#include <cstdlib>

extern "C" {
extern char __bss_start[], __bss_end[]; // from the linker script
int tos_argc;                           // arguments for main, from the command tail
char *tos_argv[64];                     // with a null pointer after the last
void tos_args(const unsigned char *basepage);
}

// The program's name, for argv[0].
#ifndef TOS_PROGRAM_NAME
#define TOS_PROGRAM_NAME "KOLDERN"
#endif

// The stack of the program's own, in its bss, so that all the memory it
// keeps is its basepage, its code and its data. tos.ld puts it first in the
// bss, before __bss_start: a stack needs no zeros, and clearing its 8 KiB
// a word at a time took the 68000 more than 20 ms, most of a small run.
#define STACKSIZE 8192
#define TEXT(x) #x
#define NUMBER(x) TEXT(x)
extern "C" {
char tos_stack[STACKSIZE] __attribute__((aligned(4), section(".bss.tos_stack")));
}

// The rest of the bss is cleared first, whatever the loader left there,
// while the stack is still the one TOS gave (at the top of the TPA, above
// the bss), a long at a time (tos.ld aligns both ends on a long); then the
// program keeps the basepage, text, data and bss (the lengths at basepage
// offsets 12, 20 and 28) and gives the rest back with Mshrink, so that a
// program it starts, or a Malloc, has it.
asm(R"(
    .pushsection .text.start, "ax", @progbits
    .globl _start
_start:
    move.l 4(%sp), %a3
    lea __bss_start, %a1
    lea __bss_end, %a2
    cmp.l %a2, %a1
    bcc 2f
1:
    clr.l (%a1)+
    cmp.l %a2, %a1
    bcs 1b
2:
    lea tos_stack+)" NUMBER(STACKSIZE) R"(, %sp
    move.l 12(%a3), %d0
    add.l 20(%a3), %d0
    add.l 28(%a3), %d0
    add.l #256, %d0
    move.l %d0, -(%sp)
    move.l %a3, -(%sp)
    clr.w -(%sp)
    move.w #0x4A, -(%sp)
    trap #1
    lea 12(%sp), %sp
    move.l %a3, -(%sp)
    jsr tos_args
    addq.l #4, %sp
    pea tos_argv
    move.l tos_argc, -(%sp)
    jsr main
    move.w %d0, -(%sp)
    move.w #0x4C, -(%sp)
    trap #1
    .popsection
)");

static char argbuf[128];                   // the command tail, split into arguments
static char progname[] = TOS_PROGRAM_NAME; // argv[0], which the program never reads

// Splits the command tail (basepage offset 128: a length byte, then the
// text, which may end early in a CR or a zero) at blanks. A double quote
// starts or ends a part that keeps its blanks, so "" is an empty argument,
// as the DOS build reads its command tail.
void tos_args(const unsigned char *basepage)
{
    const unsigned char *tail = basepage + 128;
    unsigned len = tail[0] < 127 ? tail[0] : 127;
    const unsigned char *p = tail + 1, *end = p + len;
    char *out = argbuf;
    int argc = 0;
    tos_argv[argc++] = progname;
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (p == end || *p == '\r' || *p == 0 || argc == 63)
            break;
        tos_argv[argc++] = out;
        bool quoted = false;
        for (; p < end && *p != '\r' && *p != 0 && (quoted || (*p != ' ' && *p != '\t')); p++)
            if (*p == '"')
                quoted = !quoted;
            else
                *out++ = static_cast<char>(*p);
        *out++ = 0;
    }
    tos_argv[argc] = nullptr;
    tos_argc = argc;
}

// GEMDOS's own allocator: the memory Mshrink gave back.
void *malloc(size_t n)
{
    long at = tos_malloc(static_cast<uint32_t>(n));
    return at > 0 ? reinterpret_cast<void *>(at) : nullptr;
}

void free(void *)
{
}
