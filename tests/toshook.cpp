// The test-only hook on the TOS splitter's disk calls: a build of KOLSPLIT
// linked with --wrap for tos_fwrite and tos_fclose (KOLSPLITH.TTP), whose
// orders come from C:\TOSHOOK.TXT, words apart:
//   spoil=N  the N-th write to a file (not to a standard handle) changes its
//            first byte on the way to the disk: the volume reads back other
//            bytes than were written, as from a bad sector
//   fail=N   the N-th write to a file fails (GEMDOS's EWRITF), nothing written
//   close=N  the N-th close of a file fails (EWRITF) after it is closed
//   disk=N   at the N-th close of a file just written to, each data sector
//            that GEMDOS writes out of its buffers onto the disk in drive A:
//            (the volume's last, partly filled sectors) gets another first
//            byte there, while GEMDOS's buffer keeps the bytes written: only
//            a read-back that asks the disk itself sees the difference
// Each order holds once; the program itself is not changed.
#include "tosrt.h"

#include <cstdint>
#include <cstring>

extern "C" {
long __real_tos_fwrite(int h, const void *buf, uint32_t n);
long __real_tos_fclose(int h);
long __wrap_tos_fwrite(int h, const void *buf, uint32_t n);
long __wrap_tos_fclose(int h);
}

static const long EWRITF = -10;         // GEMDOS: write fault
static bool loaded;                     // the orders have been read
static long spoil, fail, closing, disk; // the calls the orders name; 0 for none
static long writes, closes, wcloses;    // the calls to files made so far; closes after writes
static int written;                     // the file last written to

// The hook on the BIOS's hdv_rw vector (0x476) for the close that disk=N
// names: its arguments as the BIOS passes them (the read or write flag, the
// buffer, the count, the first sector, the drive), and the vector before it.
extern "C" {
uint32_t hook_old_rw;
uint16_t hook_datrec; // drive A:'s first data sector
long hook_rw_c(uint16_t *args);
long hook_call_rw(const uint16_t *args);
long hook_install();
long hook_remove();
}

asm(R"(
    .pushsection .text.hook_rw, "ax", @progbits
hook_rw:
    pea 4(%sp)
    jsr hook_rw_c
    addq.l #4, %sp
    rts
    .globl hook_call_rw
hook_call_rw:
    movem.l %d2/%a2, -(%sp)
    move.l 12(%sp), %a0
    move.l 12(%a0), -(%sp)
    move.l 8(%a0), -(%sp)
    move.l 4(%a0), -(%sp)
    move.l (%a0), -(%sp)
    move.l hook_old_rw, %a0
    jsr (%a0)
    lea 16(%sp), %sp
    movem.l (%sp)+, %d2/%a2
    rts
    .globl hook_install
hook_install:
    move.l 0x476.w, hook_old_rw
    move.l #hook_rw, 0x476.w
    moveq #0, %d0
    rts
    .globl hook_remove
hook_remove:
    move.l hook_old_rw, 0x476.w
    moveq #0, %d0
    rts
    .popsection
)");

long hook_rw_c(uint16_t *a)
{
    // A write (bit 0 of the flag) to drive A: past its FAT and directory.
    bool spoilt = (a[0] & 1) && a[5] == 0 && a[4] >= hook_datrec;
    char *buf = reinterpret_cast<char *>(static_cast<uintptr_t>(static_cast<uint32_t>(a[1]) << 16 | a[2]));
    if (spoilt)
        buf[0] = static_cast<char>(buf[0] ^ 0x5A);
    long r = hook_call_rw(a);
    if (spoilt)
        buf[0] = static_cast<char>(buf[0] ^ 0x5A);
    return r;
}

// BIOS 7 (Getbpb): drive A:'s parameters, whose seventh word is the first
// data sector; 0 when there is no disk.
static const uint16_t *getbpb_a()
{
    const uint16_t *bpb;
    asm volatile("clr.w -(%%sp)\n\t"
                 "move.w #7, -(%%sp)\n\t"
                 "trap #13\n\t"
                 "addq.l #4, %%sp\n\t"
                 "move.l %%d0, %0"
                 : "=g"(bpb)
                 :
                 : "d0", "d1", "d2", "a0", "a1", "a2", "memory", "cc");
    return bpb;
}

static bool starts(const char *p, const char *key)
{
    while (*key && *p == *key)
        p++, key++;
    return *key == 0;
}

// The number after key (a word of text that begins with it); 0 for none.
static long number_after(const char *text, const char *key)
{
    const char *p = text;
    size_t k = strlen(key);
    for (; *p; p++)
        if (starts(p, key) && (p == text || p[-1] == ' ' || p[-1] == '\n')) {
            long n = 0;
            for (p += k; *p >= '0' && *p <= '9'; p++)
                n = n * 10 + (*p - '0');
            return n;
        }
    return 0;
}

static void load()
{
    if (loaded)
        return;
    loaded = true;
    static char text[128];
    long h = tos_fopen("C:\\TOSHOOK.TXT", 0);
    if (h < 6)
        return;
    long n = tos_fread(static_cast<int>(h), text, sizeof text - 1);
    __real_tos_fclose(static_cast<int>(h));
    text[n > 0 ? n : 0] = 0;
    spoil = number_after(text, "spoil=");
    fail = number_after(text, "fail=");
    closing = number_after(text, "close=");
    disk = number_after(text, "disk=");
}

long __wrap_tos_fwrite(int h, const void *buf, uint32_t n)
{
    if (h < 6 || n == 0)
        return __real_tos_fwrite(h, buf, n);
    load();
    written = h;
    writes++;
    if (writes == fail)
        return EWRITF;
    if (writes != spoil)
        return __real_tos_fwrite(h, buf, n);
    // The caller's buffer, changed for the call only: the disk gets
    // another first byte, the program keeps what it meant to write.
    char *p = static_cast<char *>(const_cast<void *>(buf));
    p[0] = static_cast<char>(p[0] ^ 0x5A);
    long r = __real_tos_fwrite(h, buf, n);
    p[0] = static_cast<char>(p[0] ^ 0x5A);
    return r;
}

long __wrap_tos_fclose(int h)
{
    if (h < 6)
        return __real_tos_fclose(h);
    load();
    bool armed = false;
    if (h == written) {
        written = 0;
        const uint16_t *bpb = ++wcloses == disk ? getbpb_a() : nullptr;
        if (bpb) {
            hook_datrec = bpb[6];
            armed = tos_supexec(hook_install) == 0;
        }
    }
    long r = __real_tos_fclose(h);
    if (armed)
        tos_supexec(hook_remove);
    return ++closes == closing ? EWRITF : r;
}
