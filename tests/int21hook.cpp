// INT21HOOK.COM, a test tool for the DOS build: runs D:\PROGRAM.COM with a
// hook on INT 21h that makes DOS answer as a test asks, where DOSBox alone
// cannot (dosrun.py puts it in front of the program when DOSRUN_HOOK names
// it). What to do is read from C:\HOOK.TXT, which is deleted before the
// program starts:
//   line 1: words separated by blanks, each one of
//     FF/N=E  the N-th call of function FFh (hex; N 0: every call) fails
//             with the DOS error code E, and does nothing else;
//     FF/N<K  the N-th call of function FFh, a read or a write, moves at
//             most K bytes, as a device or a network drive may do;
//     close=H the program starts with handle H closed, as a parent that
//             closed it would leave it;
//     con     standard input is the console: device information says so,
//             and each read of handle 0 gives at most one line of the file
//             it really is, echoed on standard output as a console shows
//             what is typed;
//   line 2, if there is one: the program's command tail, byte for byte to
//     the end of the file (else it gets this program's own tail).
// Always, as a DOS that checks its calls would: function 6Ch with AL other
// than 0 fails with error 1 (invalid function). The program's exit status is
// this one's.
#include "dosrt.h"

#include <cstdint>
#include <cstring>

extern "C" {
extern const unsigned char _psp_tail[];
// The hooked call's registers, saved by the stub and put back from here; the
// hook may change them when it answers the call itself.
uint32_t r_eax, r_ebx, r_ecx, r_edx, r_esi, r_edi, r_ebp, r_esp;
uint16_t r_ds, r_es, r_ss;
uint8_t r_cf;         // carry on return, when the hook answers
uint16_t old21[2];    // DOS's own handler: offset, segment
uint8_t busy;         // the hook is running: calls go straight to DOS
char hookstack[2048]; // the hook's stack: the caller's may be short
uint32_t exec_esp;    // this program's stack, across the EXEC
int hook21();         // 0: pass the call on to DOS; 1: answered here
void stub21();
}

// The handler itself: saves the caller's state, runs hook21 on a stack of
// its own with DS = ES = SS = this segment, then either jumps on to DOS with
// the registers as they were or returns to the caller with the hook's
// registers and carry.
asm(R"(
    .text
    .code16
    .globl stub21
stub21:
    cmpb $0, %cs:busy
    jne .Lpass
    movb $1, %cs:busy
    movl %eax, %cs:r_eax
    movl %ebx, %cs:r_ebx
    movl %ecx, %cs:r_ecx
    movl %edx, %cs:r_edx
    movl %esi, %cs:r_esi
    movl %edi, %cs:r_edi
    movl %ebp, %cs:r_ebp
    movl %esp, %cs:r_esp
    movw %ds, %cs:r_ds
    movw %es, %cs:r_es
    movw %ss, %cs:r_ss
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $hookstack + 2048, %esp
    pushfw
    cld
    calll hook21
    popfw
    movb %al, %cs:.Lanswered
    movw %cs:r_ss, %ss
    movl %cs:r_esp, %esp
    movl %cs:r_ebx, %ebx
    movl %cs:r_ecx, %ecx
    movl %cs:r_edx, %edx
    movl %cs:r_esi, %esi
    movl %cs:r_edi, %edi
    movl %cs:r_ebp, %ebp
    movw %cs:r_es, %es
    movw %cs:r_ds, %ds
    movl %cs:r_eax, %eax
    movb $0, %cs:busy
    cmpb $0, %cs:.Lanswered
    jne .Lanswer
.Lpass:
    ljmpw *%cs:old21
.Lanswer:
    pushw %bp
    movw %sp, %bp
    andw $0xFFFE, 6(%bp)  # the caller's FLAGS, below IP and CS
    cmpb $0, %cs:r_cf
    je 1f
    orw $1, 6(%bp)
1:  popw %bp
    iretw
.Lanswered:
    .byte 0
    .code16gcc
)");

struct fault {
    unsigned fn, nth, err, seen;
    bool cut; // err is the most bytes to move, not an error
};
static fault faults[8];
static unsigned nfaults;
static bool console;

static void set_ax(unsigned v)
{
    r_eax = (r_eax & 0xFFFF0000u) | (v & 0xFFFF);
}

static void to_caller(uint16_t seg, uint16_t off, const char *from, unsigned n)
{
    uint32_t di = off;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+S"(from), "+D"(di), "+c"(n)
                 : "r"(seg)
                 : "memory");
}

// One console read: the next line of the file on handle 0, at most n bytes,
// echoed and handed to the caller.
static void console_read(unsigned n)
{
    char line[256];
    unsigned got = 0;
    while (got < n && got < sizeof line && dos_read(0, line + got, 1) == 1)
        if (line[got++] == '\n')
            break;
    if (got)
        dos_write(1, line, got);
    to_caller(r_ds, static_cast<uint16_t>(r_edx), line, got);
    set_ax(got);
    r_cf = 0;
}

// The caller's read or write, of at most n bytes, done here: DOS's answer
// goes back to the caller, whose registers are otherwise as they were.
static void transfer(unsigned n)
{
    uint16_t ax = static_cast<uint16_t>(r_eax), cx = static_cast<uint16_t>(r_ecx);
    if (n < cx)
        cx = static_cast<uint16_t>(n);
    bool cf;
    asm volatile("pushw %%ds\n\tmovw %w[ds], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax), "=@ccc"(cf)
                 : "b"(static_cast<uint16_t>(r_ebx)), "c"(cx),
                   "d"(static_cast<uint16_t>(r_edx)), [ds] "r"(r_ds)
                 : "memory");
    set_ax(ax);
    r_cf = cf;
}

int hook21()
{
    unsigned ax = r_eax & 0xFFFF, fn = ax >> 8, bx = r_ebx & 0xFFFF;
    if (fn == 0x6C && (ax & 0xFF) != 0) {
        set_ax(1);
        r_cf = 1;
        return 1;
    }
    for (unsigned i = 0; i < nfaults; i++) {
        fault &f = faults[i];
        if (f.fn == fn && (++f.seen == f.nth || f.nth == 0)) {
            if (f.cut) {
                transfer(f.err);
                return 1;
            }
            set_ax(f.err);
            r_cf = 1;
            return 1;
        }
    }
    if (console && bx == 0 && ax == 0x4400) {
        r_edx = (r_edx & 0xFFFF0000u) | 0x80D3; // CON: a device, standard input and output
        set_ax(0x80D3);
        r_cf = 0;
        return 1;
    }
    if (console && bx == 0 && fn == 0x3F) {
        console_read(r_ecx & 0xFFFF);
        return 1;
    }
    return 0;
}

static unsigned number(const char *&p, unsigned base)
{
    unsigned v = 0;
    for (;; p++) {
        unsigned c = static_cast<unsigned char>(*p) | 0x20, d = 99;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d >= base)
            return v;
        v = v * base + d;
    }
}

[[noreturn]] static void fail(const char *why)
{
    dos_write(1, why, strlen(why));
    dos_exit(125);
}

// DOS calls the runtime has no use for. Each takes AX (and BX, DX) and gives
// back AX, or its error code negated.
static int call21(uint16_t ax, uint16_t bx, uint16_t dx)
{
    bool cf;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(cf), "+b"(bx), "+d"(dx) : : "ecx", "memory");
    return cf ? -ax : ax;
}

static unsigned char tail[128]; // the program's: length, bytes, CR
static unsigned closing;        // bit H: handle H is closed before the program starts

int main()
{
    char orders[200];
    unsigned len = 0;
    int h = dos_open("C:\\HOOK.TXT", 0);
    if (h >= 0) {
        int r = dos_read(h, orders, sizeof orders - 1);
        len = r > 0 ? static_cast<unsigned>(r) : 0;
        dos_close(h);
        call21(0x4100, 0, reinterpret_cast<uintptr_t>("C:\\HOOK.TXT"));
    }
    orders[len] = 0;
    const char *p = orders;
    while (*p && *p != '\n') {
        while (*p == ' ')
            p++;
        if (memcmp(p, "close=", 6) == 0) {
            p += 6;
            closing |= 1u << (number(p, 10) & 15);
        } else if (p[0] == 'c' && p[1] == 'o' && p[2] == 'n') {
            console = true;
            p += 3;
        } else if (*p && *p != '\n') {
            if (nfaults == sizeof faults / sizeof faults[0])
                fail("int21hook: too many faults\r\n");
            fault &f = faults[nfaults++];
            f.fn = number(p, 16);
            if (*p++ != '/')
                fail("int21hook: FF/N=E expected\r\n");
            f.nth = number(p, 10);
            f.cut = *p == '<';
            if (*p != '=' && *p != '<')
                fail("int21hook: FF/N=E or FF/N<K expected\r\n");
            p++;
            f.err = number(p, 10);
        }
    }
    if (*p == '\n') {
        p++;
        unsigned n = static_cast<unsigned>(orders + len - p);
        if (n > 126)
            fail("int21hook: a command tail holds 126 characters\r\n");
        tail[0] = static_cast<unsigned char>(n);
        memcpy(tail + 1, p, n);
        tail[n + 1] = '\r';
    } else {
        memcpy(tail, _psp_tail, _psp_tail[0] + 2u);
    }

    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    // A .COM program holds all memory: keep 64 KiB, for the program to run.
    if (call21(0x4A00, 0x1000, 0) < 0)
        fail("int21hook: cannot shrink its memory\r\n");
    uint16_t es, bx;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "=b"(bx), "=r"(es) : "a"(0x3521));
    old21[0] = bx;
    old21[1] = es;
    call21(0x2521, 0, reinterpret_cast<uintptr_t>(&stub21));

    // The program inherits this one's handles, closed ones too.
    for (int h = 0; h < 16; h++)
        if (closing >> h & 1)
            dos_close(h);

    // EXEC: environment inherited, the tail, this program's two FCBs.
    uint16_t block[7] = {0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail)), cs, 0x5C, cs, 0x6C, cs};
    uint16_t *pb = block, ax = 0x4B00;
    bool cf;
    const char *name = "D:\\PROGRAM.COM";
    asm volatile("pushl %%ebp\n\t"
                 "movl %%esp, %%cs:exec_esp\n\t"
                 "int $0x21\n\t"
                 "movw %%cs, %%bp\n\t"
                 "movw %%bp, %%ss\n\t"
                 "movl %%cs:exec_esp, %%esp\n\t"
                 "movw %%bp, %%ds\n\t"
                 "movw %%bp, %%es\n\t"
                 "popl %%ebp"
                 : "+a"(ax), "=@ccc"(cf), "+b"(pb), "+d"(name)
                 :
                 : "ecx", "esi", "edi", "memory");
    // DOS's handler back, through DS:DX.
    asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(0x2521), "r"(old21[1]), "d"(old21[0]));
    if (cf)
        fail("int21hook: cannot run D:\\PROGRAM.COM\r\n");
    dos_exit(call21(0x4D00, 0, 0) & 0xFF);
}
