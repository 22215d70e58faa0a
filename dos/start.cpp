// Start and memory of the .COM program. DOS loads it at offset 100h of one
// segment, with CS = DS = ES = SS, the program segment prefix (PSP) below
// it and the stack at the top of the segment; it clears nothing.
#include <cstdint>
#include <cstdlib>

extern "C" {
extern char __bss_start[], __bss_end[]; // from the linker script
extern const unsigned char _psp_tail[]; // PSP 80h: length byte, the command tail, CR
int dos_argc;                           // arguments for main, from the command tail
char *dos_argv[64];                     // with a null pointer after the last
void dos_args();
}

// The compiled code is 32-bit code behind operand and address prefixes: it
// addresses the stack through ESP, whose top half DOS leaves undefined, and
// it calls and returns with 32-bit addresses (calll/retl).
asm(R"(
    .pushsection .text.start, "ax", @progbits
    .code16
    .globl _start
_start:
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
    .code16gcc
    .popsection
)");

static char argbuf[128];            // the command tail, split into arguments
static char progname[] = "KOLDERN"; // argv[0], which the program never reads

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

// Room left between the heap and the deepest the stack may grow.
static const uint32_t STACKROOM = 4096;

void *malloc(size_t n)
{
    uint32_t sp;
    asm("movl %%esp, %0" : "=r"(sp));
    uint32_t at = (reinterpret_cast<uint32_t>(heaptop) + 1) & ~1u;
    if (n > sp || at + STACKROOM > sp - n)
        return nullptr;
    heaptop = reinterpret_cast<char *>(at + n);
    return reinterpret_cast<void *>(at);
}

void free(void *)
{
}
