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
//     room=S,B,F[,NAME]  function 36h answers for every drive: S sectors a
//             cluster, B bytes a sector, F free clusters, less the clusters
//             that the file NAME holds at that moment, if it is there;
//     flip=N,B  the N-th write (40h) to a handle above 4, the files the
//             program opened, reaches DOS with byte B of it changed; the
//             program's buffer stays as it was;
//     verify=V  VERIFY is set to V (0 or 1) before the program starts;
//     trace=FF,...  each call of the functions named (hex) is recorded,
//             and C:\HOOK.LOG then holds a line "FF AL BX V" (hex) for each,
//             V the VERIFY setting when it was made, and last "end V" with
//             the setting the program left;
//   line 2, if there is one: the program's command tail, byte for byte to
//     the end of the file (else it gets this program's own tail).
// Always, as a DOS that checks its calls would: function 6Ch with AL other
// than 0 fails with error 1 (invalid function). The program's exit status is
// this one's.
#include "dosrt.h"

#include <cstdarg>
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

// The orders for the splitter's tests: room, flip, verify and trace.
static struct {
    uint16_t spc, bps, free;  // the answer of 36h; spc 0: no answer
    char name[80];            // the file whose clusters are not free, or empty
    unsigned flipnth, flipat; // the write changed, and its byte; 0: none
    unsigned writes;          // writes to the program's files so far
    int verify;               // VERIFY before the start; -1: as it is
    uint8_t traced[32];       // the functions recorded
    unsigned ntraced;
    struct {
        uint8_t fn, al, verify;
        uint16_t bx;
    } log[400]; // the calls recorded
    unsigned nlog;
} split;

// Writes n bytes at seg:off to handle h; AX as DOS gives it back, with carry.
static unsigned far_write(uint16_t h, uint16_t seg, uint16_t off, uint16_t n, bool &cf)
{
    uint16_t ax = 0x4000;
    asm volatile("pushw %%ds\n\tmovw %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax), "=@ccc"(cf)
                 : "b"(h), "c"(n), "d"(off), [seg] "S"(seg)
                 : "memory");
    return ax;
}

// The flipped write, done here: the bytes before the changed one and after
// it straight from the caller's buffer, the changed one from here.
static void flipped_write(uint16_t h, uint16_t n)
{
    uint16_t seg = r_ds, off = static_cast<uint16_t>(r_edx), at = static_cast<uint16_t>(split.flipat);
    uint8_t b;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%%di), %0\n\tpopw %%es"
                 : "=q"(b)
                 : "r"(seg), "D"(off + at));
    b ^= 0x5A;
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    bool cf = false;
    unsigned done = far_write(h, seg, off, at, cf);
    if (!cf && done == at) {
        unsigned r = far_write(h, cs, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&b)), 1, cf);
        if (!cf && r == 1) {
            done++;
            if (at + 1u < n) {
                r = far_write(h, seg, static_cast<uint16_t>(off + at + 1), static_cast<uint16_t>(n - at - 1),
                              cf);
                done = cf ? r : done + r;
            }
        } else {
            done = cf ? r : done;
        }
    }
    set_ax(done);
    r_cf = cf;
}

// Clusters of split.name, if it is there.
static uint32_t clusters_taken()
{
    if (!split.name[0])
        return 0;
    int h = dos_open(split.name, 0);
    if (h < 0)
        return 0;
    uint32_t size = 0;
    dos_seek(h, 2, 0, &size);
    dos_close(h);
    uint32_t cluster = static_cast<uint32_t>(split.spc) * split.bps;
    return (size + cluster - 1) / cluster;
}

// 1 when the call was answered here.
static int split_hook(unsigned ax, unsigned bx)
{
    unsigned fn = ax >> 8;
    for (unsigned i = 0; i < split.ntraced; i++)
        if (split.traced[i] == fn && split.nlog < sizeof split.log / sizeof split.log[0]) {
            auto &e = split.log[split.nlog++];
            e.fn = static_cast<uint8_t>(fn);
            e.al = static_cast<uint8_t>(ax);
            e.bx = static_cast<uint16_t>(bx);
            e.verify = static_cast<uint8_t>(dos_verify());
        }
    if (fn == 0x36 && split.spc) {
        uint32_t taken = clusters_taken();
        set_ax(split.spc);
        r_ebx = (r_ebx & 0xFFFF0000u) | (taken < split.free ? split.free - taken : 0);
        r_ecx = (r_ecx & 0xFFFF0000u) | split.bps;
        r_edx = (r_edx & 0xFFFF0000u) | split.free;
        r_cf = 0;
        return 1;
    }
    if (fn == 0x40 && bx > 4 && ++split.writes == split.flipnth && split.flipat < (r_ecx & 0xFFFF)) {
        flipped_write(static_cast<uint16_t>(bx), static_cast<uint16_t>(r_ecx));
        return 1;
    }
    return 0;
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
    if (split_hook(ax, bx))
        return 1;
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

// Reads one of the splitter's orders at p; false when p holds another.
static bool split_order(const char *&p)
{
    auto word = [&p](const char *w) {
        size_t n = strlen(w);
        if (memcmp(p, w, n) != 0)
            return false;
        p += n;
        return true;
    };
    if (word("room=")) {
        split.spc = static_cast<uint16_t>(number(p, 10));
        if (*p++ != ',')
            fail("int21hook: room=S,B,F[,NAME] expected\r\n");
        split.bps = static_cast<uint16_t>(number(p, 10));
        if (*p++ != ',')
            fail("int21hook: room=S,B,F[,NAME] expected\r\n");
        split.free = static_cast<uint16_t>(number(p, 10));
        if (*p == ',') {
            unsigned n = 0;
            for (p++; *p && *p != ' ' && *p != '\n' && n < sizeof split.name - 1; p++)
                split.name[n++] = *p;
            split.name[n] = 0;
        }
    } else if (word("flip=")) {
        split.flipnth = number(p, 10);
        if (*p++ != ',')
            fail("int21hook: flip=N,B expected\r\n");
        split.flipat = number(p, 10);
    } else if (word("verify=")) {
        split.verify = static_cast<int>(number(p, 10));
    } else if (word("trace=")) {
        do {
            if (split.ntraced == sizeof split.traced)
                fail("int21hook: too many functions traced\r\n");
            split.traced[split.ntraced++] = static_cast<uint8_t>(number(p, 16));
        } while (*p == ',' && *++p);
    } else {
        return false;
    }
    return true;
}

static char logline[32]; // one line of C:\HOOK.LOG
static unsigned loglen;

static void log_put(char c)
{
    if (loglen < sizeof logline)
        logline[loglen++] = c;
}

static void log_line(int h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    loglen = 0;
    dos_vformat(log_put, fmt, ap);
    va_end(ap);
    dos_write(h, logline, loglen);
}

// C:\HOOK.LOG, once the program has ended.
static void split_report()
{
    if (!split.ntraced)
        return;
    int h = dos_create("C:\\HOOK.LOG");
    if (h < 0)
        fail("int21hook: cannot create C:\\HOOK.LOG\r\n");
    for (unsigned i = 0; i < split.nlog; i++)
        log_line(h, "%02x %02x %04x %u\r\n", split.log[i].fn, split.log[i].al, split.log[i].bx,
                 split.log[i].verify);
    log_line(h, "end %u\r\n", dos_verify());
    dos_close(h);
}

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
    split.verify = -1;
    while (*p && *p != '\n') {
        while (*p == ' ')
            p++;
        if (split_order(p))
            continue;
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
    if (split.verify >= 0)
        dos_set_verify(static_cast<unsigned>(split.verify));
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
    split_report();
    dos_exit(call21(0x4D00, 0, 0) & 0xFF);
}
