// Start and memory of the .COM program. DOS loads it at offset 100h of one
// segment, with CS = DS = ES = SS, the program segment prefix (PSP) below
// it and the stack at the top of the segment; it clears nothing.
#include "dosrt.h"

#include <cstdint>
#include <cstdlib>

extern "C" {
extern char __bss_start[], __bss_end[]; // from the linker script
extern const unsigned char _psp_tail[]; // PSP 80h: length byte, the command tail, CR
int dos_argc;                           // arguments for main, from the command tail
char *dos_argv[64];                     // with a null pointer after the last
void dos_args();
}

// A test build makes the processor check see the FLAGS of an older one
// (KOLDERN_OLD_CPU 86: bits 12-15 always set, as on an 8086 or 80186; 286:
// always clear, as on a 286 in real mode), so that the refusal can be run
// where every processor is a 386.
#if KOLDERN_OLD_CPU == 86
#define FLAGS_READ "orw $0xF000, %ax\n"
#elif KOLDERN_OLD_CPU == 286
#define FLAGS_READ "andw $0x0FFF, %ax\n"
#else
#define FLAGS_READ ""
#endif

// The program's name, for the refusal of an older processor and argv[0].
#ifndef DOS_PROGRAM_NAME
#define DOS_PROGRAM_NAME "KOLDERN"
#endif

// The compiled code is 32-bit code behind operand and address prefixes: it
// addresses the stack through ESP, whose top half DOS leaves undefined, and
// it calls and returns with 32-bit addresses (calll/retl). On an 8086 or a
// 286 its first such instruction would crash the machine, so the start
// first tells the processor by the FLAGS bits 12-15, in code any 8086 runs
// (no 32-bit register, no immediate push, short jumps only), and on an older
// one says why through DOS and ends with status 1.
asm(R"(
    .pushsection .text.start, "ax", @progbits
    .code16
    .globl _start
_start:
    pushfw
    pushfw
    popw %ax
    andw $0x0FFF, %ax   # try to clear bits 12-15
    pushw %ax
    popfw
    pushfw
    popw %ax
    )" FLAGS_READ R"(
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je .Lold_cpu        # they stay set: 8086 or 80186
    popfw
    pushfw
    pushfw
    popw %ax
    orw $0xF000, %ax    # try to set them
    pushw %ax
    popfw
    pushfw
    popw %ax
    )" FLAGS_READ R"(
    testw $0xF000, %ax
    jz .Lold_cpu        # they stay clear: a 286 in real mode
    popfw
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorw %ax, %ax
    rep stosb
    movzwl %sp, %esp
    calll dos_args
    pushl $dos_argv
    pushl dos_argc
    calll main
    pushl %eax
    calll dos_exit
.Lold_cpu:
    movb $0x40, %ah     # write to standard output
    movw $1, %bx
    movw $.Lcpu_end - .Lcpu_msg, %cx
    movw $.Lcpu_msg, %dx
    int $0x21
    movw $0x4C01, %ax   # end with status 1
    int $0x21
.Lcpu_msg:
    .ascii ")" DOS_PROGRAM_NAME R"( needs a 386 or later\r\n"
.Lcpu_end:
    .code16gcc
    .popsection
)");

static char argbuf[128];                   // the command tail, split into arguments
static char progname[] = DOS_PROGRAM_NAME; // argv[0], which the program never reads

// Splits the command tail at blanks. A double quote starts or ends a part
// that keeps its blanks, so "" is an empty argument, as the C compilers of
// DOS read it.
void dos_args()
{
    unsigned len = _psp_tail[0] < 127 ? _psp_tail[0] : 127;
    const unsigned char *p = _psp_tail + 1, *end = p + len;
    char *out = argbuf;
    int argc = 0;
    dos_argv[argc++] = progname;
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (p == end || *p == '\r' || argc == 63)
            break;
        dos_argv[argc++] = out;
        bool quoted = false;
        for (; p < end && *p != '\r' && (quoted || (*p != ' ' && *p != '\t')); p++)
            if (*p == '"')
                quoted = !quoted;
            else
                *out++ = static_cast<char>(*p);
        *out++ = 0;
    }
    dos_argv[argc] = nullptr;
    dos_argc = argc;
}

extern "C" char _end[];      // first byte after the program's data
static char *heaptop = _end; // the next free byte above the program

void *malloc(size_t n)
{
    uint32_t sp;
    asm("movl %%esp, %0" : "=r"(sp));
    uint32_t at = dos_heap_place(reinterpret_cast<uint32_t>(heaptop), static_cast<uint32_t>(n), sp);
    if (at == 0)
        return nullptr;
    heaptop = reinterpret_cast<char *>(at + n);
    return reinterpret_cast<void *>(at);
}

void free(void *)
{
}
