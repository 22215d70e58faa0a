// INT21HOOK.COM, a test tool for the DOS build: runs D:\PROGRAM.COM with a
// hook on INT 21h that makes DOS answer as a test asks, where DOSBox alone
// cannot (dosrun.py puts it in front of the program when DOSRUN_HOOK names
// it). What to do is read from C:\HOOK.TXT, which is deleted before the
// program starts:
//   line 1: words separated by blanks, each one of
//     FF/N=E  the N-th call of function FFh (hex; N 0: every call) fails
//             with the DOS error code E, and does nothing else; 36h, which
//             has no error code, answers AX FFFFh (an invalid drive) with
//             carry clear, as DOS does, whatever E (before room= too);
//     FF/N<K  the N-th call of function FFh, a read or a write, moves at
//             most K bytes, as a device or a network drive may do;
//     FF/N^   the N-th call of function FFh raises INT 23h first, as DOS
//             does on Ctrl-C or Ctrl-Break: with the registers of the call,
//             on the caller's stack; a handler that returns with IRET, or
//             RETF with carry clear, has the call made, else the program
//             ends as DOS ends it (status 0);
//     FF/N!E[,X]  the N-th call of function FFh meets a critical error E
//             (decimal: 0 write-protected, 2 not ready, 10 write fault, 12
//             general failure): INT 24h is raised as DOS raises it, on the
//             caller's stack below its registers (AX BX CX DX SI DI BP DS
//             ES), with AH bit 0 set for a write (40h), bits 1-2 the data
//             area and bits 3-5 X (hex: 08 Fail, 10 Retry, 20 Ignore; by
//             default 38 from DOS 3.10 on, else 0), AL the drive of the
//             file on handle BX (else the current one), DI E. The answer
//             is taken as DOS takes it: an Ignore or Retry not in X a
//             Fail, a Fail not in X (or before DOS 3.0) an Abort; Retry and
//             Ignore make the call, Fail fails it with error 83 (fail on
//             INT 24h), Abort ends the program as DOS does (status 0);
//     answer=L  stands for COMMAND.COM's "Abort, Retry, Ignore, Fail?"
//             (DOSBox's own INT 24h asks nothing and answers with the AL it
//             was given): INT 24h answers L (A, R, I or F) each time;
//     close=H the program starts with handle H closed, as a parent that
//             closed it would leave it;
//     con     standard input is the console: device information says so,
//             and each read of handle 0 gives at most one line of the file
//             it really is, echoed on standard output as a console shows
//             what is typed;
//     room=S,B,F[,NAME]  function 36h answers for every drive: S sectors a
//             cluster, B bytes a sector, F free clusters, less the clusters
//             that the file NAME holds at that moment, if it is there;
//     mem=P   the program's memory block holds P paragraphs (hex, below
//             1000h) where it would hold a whole segment: all memory but
//             that is taken before it starts, and DOS puts its stack at the
//             top of the block, as it does for a .COM program given less
//             than 64 KiB;
//     flip=N,B  the N-th write (40h) to a handle above 4, the files the
//             program opened, reaches DOS with byte B of it changed; the
//             program's buffer stays as it was;
//     verify=V  VERIFY is set to V (0 or 1) before the program starts;
//     trace=FF,...  each call of the functions named (hex) is recorded,
//             and C:\HOOK.LOG then holds a line "FF AL BX V" (hex) for each,
//             V the VERIFY setting when it was made; "23 00 AX V" for an INT
//             23h raised, AX the call's, and "24 A AX V" after an INT 24h,
//             A the answer that came back, with every call made while it
//             ran before it; and last "end V K N": the setting the program
//             left, K bit 0 (1) set when INT 23h was not as before the
//             program, bit 1 (2) for INT 24h, and N how often answer= was
//             asked;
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
// The EXEC's parameter block: environment, tail, FCBs, and from a load
// without the start (4B01h) the program's SS:SP and CS:IP.
uint16_t execblock[11];
uint16_t start_sp; // the program started here, with this stack pointer; 0: by DOS
// 0: pass the call on to DOS; 1: answered here; 2: raise INT 23h, then pass
// it on; 3: raise INT 24h with crit_ax and crit_di, then ask hook24.
int hook21();
// After the INT 24h: 0 pass the call on, 1 answered here, 4 end the program.
int hook24();
void stub21();
uint16_t crit_ax, crit_di; // AX and DI of the INT 24h raised
uint8_t crit_answer;       // AL back from it
uint8_t answer24;          // the answer typed at the prompt stub24 stands for
uint16_t asked24;          // how often it was asked
void stub24();
}

// The handler itself: saves the caller's state, runs hook21 on a stack of
// its own with DS = ES = SS = this segment, then either jumps on to DOS with
// the registers as they were, returns to the caller with the hook's
// registers and carry, or raises INT 23h or 24h on the caller's stack, as
// DOS does, and goes on as DOS would after it (hook24 decides, after a 24h).
asm(R"(
    .text
    .code16
    .macro hooked fn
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
    calll \fn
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
    .endm

    .globl stub21
stub21:
    cmpb $0, %cs:busy
    jne .Lpass
    hooked hook21
.Ldispatch:
    cmpb $1, %cs:.Lanswered
    je .Lanswer
    cmpb $2, %cs:.Lanswered
    je .Lbreak
    cmpb $3, %cs:.Lanswered
    je .Lcritical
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

# Ctrl-C: the handler returns with IRET, or RETF 2 with carry clear, and
# the call is made; carry set, the program ends. A RETF leaves the FLAGS.
.Lbreak:
    movw %sp, %cs:.Lsp23
    clc
    int $0x23
    jc .Lstop
    cmpw %cs:.Lsp23, %sp
    je .Lpass
    popw %cs:.Lsp23
    jmp .Lpass
.Lstop:
    movw $0x4C00, %ax
    jmp .Lpass

# A critical error: below the INT 24h's own return, the caller's AX BX CX
# DX SI DI BP DS ES, then its INT 21h's return; AX and DI as hook21 made
# them, BP:SI as the call had them.
.Lcritical:
    pushw %es
    pushw %ds
    pushw %bp
    pushw %di
    pushw %si
    pushw %dx
    pushw %cx
    pushw %bx
    pushw %ax
    movw %cs:crit_ax, %ax
    movw %cs:crit_di, %di
    int $0x24
    movb %al, %cs:crit_answer
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    hooked hook24
    cmpb $4, %cs:.Lanswered
    je .Lstop
    jmp .Ldispatch

# Standing for COMMAND.COM's prompt: the user's answer, each time asked.
    .globl stub24
stub24:
    incw %cs:asked24
    movb %cs:answer24, %al
    iretw

.Lanswered:
    .byte 0
.Lsp23:
    .word 0
    .code16gcc
)");

struct fault {
    unsigned fn, nth, err, seen;
    char kind;        // '=' fail with err, '<' move at most err bytes, '^' Ctrl-C, '!' critical error err
    unsigned allowed; // for '!': AH bits 3-5, the answers DOS takes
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
    bool in24; // a raised INT 24h runs: every call is recorded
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

static void record(unsigned fn, unsigned al, unsigned bx)
{
    if (!split.ntraced || split.nlog == sizeof split.log / sizeof split.log[0])
        return;
    auto &e = split.log[split.nlog++];
    e.fn = static_cast<uint8_t>(fn);
    e.al = static_cast<uint8_t>(al);
    e.bx = static_cast<uint16_t>(bx);
    e.verify = static_cast<uint8_t>(dos_verify());
}

// 1 when the call was answered here.
static int split_hook(unsigned ax, unsigned bx)
{
    unsigned fn = ax >> 8;
    bool traced = split.in24;
    for (unsigned i = 0; i < split.ntraced; i++)
        traced = traced || split.traced[i] == fn;
    if (traced)
        record(fn, ax & 0xFF, bx);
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

static unsigned version; // as DOS reports it: major in the high byte

// Prepares the INT 24h of a critical error err in the call of function fn,
// as DOS raises it: AH bit 0 a write, bits 1-2 the area (the data), bits 3-5
// the answers taken; AL the drive of the file on handle bx, or the current
// drive; DI the error.
static int critical(const fault &f, unsigned fn, unsigned bx)
{
    int info = dos_devinfo(static_cast<int>(bx));
    unsigned drive;
    if (fn >= 0x3E && fn != 0x41 && fn != 0x43 && info >= 0 && !(info & DOS_DEVICE)) {
        drive = static_cast<unsigned>(info) & DOS_DRIVE;
    } else {
        uint16_t ax = 0x1900;
        asm volatile("int $0x21" : "+a"(ax));
        drive = ax & 0xFF;
    }
    crit_ax = static_cast<uint16_t>((f.allowed | 0x06 | (fn == 0x40 ? 1 : 0)) << 8 | drive);
    crit_di = static_cast<uint16_t>(f.err & 0xFF);
    split.in24 = true;
    return 3;
}

// After the INT 24h, DOS takes the answer. From DOS 3.10 on, an Ignore or
// a Retry it does not take is a Fail, and a Fail it does not take an Abort;
// before DOS 3.0 there is no Fail. A Fail fails the call with error 83;
// Retry and Ignore make it (the error came once).
int hook24()
{
    split.in24 = false;
    unsigned ah = crit_ax >> 8, answer = crit_answer;
    record(0x24, answer, r_eax & 0xFFFF);
    if (version >= 0x30A && ((answer == 0 && !(ah & 0x20)) || (answer == 1 && !(ah & 0x10))))
        answer = 3;
    if (answer == 3 && (version < 0x300 || (version >= 0x30A && !(ah & 0x08))))
        answer = 2;
    if (answer == 2)
        return 4;
    if (answer == 3) {
        set_ax(83);
        r_cf = 1;
        return 1;
    }
    return 0;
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
            if (f.kind == '<') {
                transfer(f.err);
                return 1;
            }
            if (f.kind == '^') {
                record(0x23, 0, ax);
                return 2;
            }
            if (f.kind == '!')
                return critical(f, fn, bx);
            set_ax(fn == 0x36 ? 0xFFFF : f.err);
            r_cf = fn != 0x36;
            return 1;
        }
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

static void set_vector(unsigned n, const uint16_t vec[2])
{
    asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | n)), "r"(vec[1]), "d"(vec[0]));
}

// Takes all free memory but a block of p paragraphs, which the program gets:
// DOS gives a .COM program the largest block there is. Its environment,
// copied by the EXEC, goes into a hole made first below the rest, so that
// it takes nothing from the program's block.
static void leave_memory(unsigned p)
{
    const unsigned hole = 0x100; // 4 KiB: the environment and more
    int h = call21(0x4800, hole, 0);
    uint16_t most = 0xFFFF, ax = 0x4800; // more than there is: fails, BX the most
    asm volatile("int $0x21" : "+a"(ax), "+b"(most) : : "memory");
    // Each block has a paragraph of its own ahead of it.
    if (h < 0 || most < p + 1 || call21(0x4800, static_cast<uint16_t>(most - p - 1), 0) < 0)
        fail("int21hook: cannot take the memory\r\n");
    uint16_t seg = static_cast<uint16_t>(h);
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 :
                 : "a"(static_cast<uint16_t>(0x4900)), "r"(seg)
                 : "memory");
}

static unsigned char tail[128]; // the program's: length, bytes, CR
static bool answering;          // stub24 stands for COMMAND.COM's INT 24h
static unsigned closing;        // bit H: handle H is closed before the program starts
static unsigned memory;         // paragraphs the program's block is to hold; 0: all there is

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

static void log_put(const char *s, unsigned n)
{
    for (; n && loglen < sizeof logline; n--)
        logline[loglen++] = *s++;
}

static void log_line(int h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    loglen = 0;
    fs_vformat(log_put, fmt, ap);
    va_end(ap);
    dos_write(h, logline, loglen);
}

// C:\HOOK.LOG, once the program has ended; kept has bit 0 set when INT 23h
// was not as before the program, bit 1 for INT 24h.
static void split_report(unsigned kept)
{
    if (!split.ntraced)
        return;
    int h = dos_create("C:\\HOOK.LOG");
    if (h < 0)
        fail("int21hook: cannot create C:\\HOOK.LOG\r\n");
    for (unsigned i = 0; i < split.nlog; i++)
        log_line(h, "%02x %02x %04x %u\r\n", split.log[i].fn, split.log[i].al, split.log[i].bx,
                 split.log[i].verify);
    log_line(h, "end %u %u %u\r\n", dos_verify(), kept, asked24);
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
    version = dos_version();
    while (*p && *p != '\n') {
        while (*p == ' ')
            p++;
        if (split_order(p))
            continue;
        if (memcmp(p, "close=", 6) == 0) {
            p += 6;
            closing |= 1u << (number(p, 10) & 15);
        } else if (memcmp(p, "answer=", 7) == 0) {
            const char *keys = "IRAF"; // Ignore, Retry, Abort, Fail: AL 0-3
            unsigned k = 0;
            while (k < 4 && keys[k] != (p[7] & ~0x20))
                k++;
            if (k == 4)
                fail("int21hook: answer=A, R, I or F expected\r\n");
            answer24 = static_cast<uint8_t>(k);
            answering = true;
            p += 8;
        } else if (memcmp(p, "mem=", 4) == 0) {
            p += 4;
            memory = number(p, 16);
            if (memory == 0 || memory >= 0x1000)
                fail("int21hook: mem=P expected, P 1 to FFF\r\n");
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
            f.kind = *p;
            if (*p != '=' && *p != '<' && *p != '^' && *p != '!')
                fail("int21hook: FF/N=E, FF/N<K, FF/N^ or FF/N!E[,X] expected\r\n");
            p++;
            if (f.kind != '^')
                f.err = number(p, 10);
            f.allowed = version >= 0x30A ? 0x38 : 0;
            if (f.kind == '!' && *p == ',') {
                p++;
                f.allowed = number(p, 16) & 0x38;
            }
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
    dos_get_vector(0x21, old21);
    uint16_t old24[2];
    dos_get_vector(0x24, old24);
    if (answering)
        call21(0x2524, 0, reinterpret_cast<uintptr_t>(&stub24));
    // What the program must leave as it found it.
    uint16_t before[2][2];
    dos_get_vector(0x23, before[0]);
    dos_get_vector(0x24, before[1]);
    if (split.verify >= 0)
        dos_set_verify(static_cast<unsigned>(split.verify));
    call21(0x2521, 0, reinterpret_cast<uintptr_t>(&stub21));

    if (memory)
        leave_memory(memory);

    // The program inherits this one's handles, closed ones too.
    for (int h = 0; h < 16; h++)
        if (closing >> h & 1)
            dos_close(h);

    // EXEC: environment inherited, the tail, this program's two FCBs. With
    // mem=, DOSBox would still put the stack at the top of a whole segment,
    // past the block: the program is loaded, then started here as DOS starts
    // a .COM program in less than 64 KiB, its stack at the top of its block
    // (a word 0 on it, for a return to the INT 20h at the start of its PSP),
    // and its end made to come back here.
    uint16_t init[7] = {0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail)), cs, 0x5C, cs, 0x6C, cs};
    memcpy(execblock, init, sizeof init);
    start_sp = static_cast<uint16_t>(memory ? memory * 16 - 2 : 0);
    uint16_t *pb = execblock, ax = memory ? 0x4B01 : 0x4B00;
    bool cf;
    const char *name = "D:\\PROGRAM.COM";
    asm volatile("pushl %%ebp\n\t"
                 "movl %%esp, %%cs:exec_esp\n\t"
                 "int $0x21\n\t"
                 "jc 2f\n\t"
                 "cmpw $0, %%cs:start_sp\n\t"
                 "je 2f\n\t"
                 "movw %%cs:execblock + 20, %%ax\n\t" // a .COM program's CS is its PSP
                 "movw %%ax, %%es\n\t"
                 "movw $1f, %%es:0x0A\n\t" // where DOS goes when it has ended
                 "movw %%cs, %%es:0x0C\n\t"
                 "cli\n\t"
                 "movw %%ax, %%ss\n\t"
                 "movzwl %%cs:start_sp, %%esp\n\t"
                 "sti\n\t"
                 "movw $0, %%ss:(%%esp)\n\t"
                 "movw %%ax, %%ds\n\t"
                 "pushw %%ax\n\t"
                 "pushw $0x100\n\t"
                 "xorw %%ax, %%ax\n\t"
                 "lretw\n"
                 "1:\n\t"
                 "clc\n"
                 "2:\n\t"
                 "movw %%cs, %%bp\n\t"
                 "movw %%bp, %%ss\n\t"
                 "movl %%cs:exec_esp, %%esp\n\t"
                 "movw %%bp, %%ds\n\t"
                 "movw %%bp, %%es\n\t"
                 "popl %%ebp"
                 : "+a"(ax), "=@ccc"(cf), "+b"(pb), "+d"(name)
                 :
                 : "ecx", "esi", "edi", "memory");
    unsigned kept = 0;
    for (unsigned i = 0; i < 2; i++) {
        uint16_t now[2];
        dos_get_vector(0x23 + i, now);
        if (now[0] != before[i][0] || now[1] != before[i][1])
            kept |= 1u << i;
    }
    // DOS's handlers back, through DS:DX.
    set_vector(0x21, old21);
    set_vector(0x24, old24);
    if (cf)
        fail("int21hook: cannot run D:\\PROGRAM.COM\r\n");
    split_report(kept);
    dos_exit(call21(0x4D00, 0, 0) & 0xFF);
}
