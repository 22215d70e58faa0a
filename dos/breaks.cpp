// The program's own handlers of INT 23h (Ctrl-C, Ctrl-Break) and INT 24h
// (a critical error, DOS's "Abort, Retry, Fail?"). Both end the program
// without passing its exit, so each puts VERIFY back itself before DOS ends
// it. The vectors are the program's own: DOS saved the parent's in the PSP
// when it started the program and sets them back from there when it ends,
// however it ends.
#include "dosrt.h"

#include <cstdint>

extern "C" {
uint8_t dos_verify_back; // the VERIFY setting to put back
uint16_t dos_old24[2];   // the INT 24h handler found (COMMAND.COM's): offset, segment
// Fail is taken for this error when AH & dos_fail_mask is dos_fail_need.
uint8_t dos_fail_mask, dos_fail_need;
void dos_break23();
void dos_break24();
}

// DOS calls INT 23h outside itself, with the registers of the call it
// interrupted, so any call may be made here. The program ends with status 2.
//
// DOS calls INT 24h from inside itself, on the program's stack, with AH
// telling the answers it takes and AL the drive. The handler found asks the
// user; Ignore, Retry and Fail go back as answered. An Abort would end the
// program, so it becomes a Fail where DOS has one for this error: the call
// fails, and the program handles it as any failed call. Where it has none
// (before DOS 3.0, or not for this error), the abort goes through, VERIFY
// put back first. A handler of INT 24h may call only functions 01h-0Ch of
// DOS: the others reuse the stack of the call that failed. But after an
// abort DOS never goes back into that call, so 2Eh there costs nothing.
asm(R"(
    .pushsection .text.dos_breaks, "ax", @progbits
    .code16
    .globl dos_break23
dos_break23:
    sti
    movb %cs:dos_verify_back, %al
    movb $0x2E, %ah
    xorw %dx, %dx       # DL 0, as DOS 2 wants it
    int $0x21
    movw $0x4C02, %ax
    int $0x21

    .globl dos_break24
dos_break24:
    pushw %ax           # AH: the answers DOS takes
    pushfw              # as an INT would
    lcallw *%cs:dos_old24
    pushw %bp
    movw %sp, %bp
    cmpb $2, %al
    jne .Lanswered
    movb 3(%bp), %ah
    andb %cs:dos_fail_mask, %ah
    cmpb %cs:dos_fail_need, %ah
    jne .Labort
    movb $3, %al
    jmp .Lanswered
.Labort:
    pushw %dx
    movb %cs:dos_verify_back, %al
    movb $0x2E, %ah
    xorw %dx, %dx
    int $0x21
    popw %dx
    movb $2, %al
.Lanswered:
    movb 3(%bp), %ah    # AH as DOS gave it
    popw %bp
    addw $2, %sp
    iretw
    .code16gcc
    .popsection
)");

static void get_vector(unsigned n, uint16_t vec[2])
{
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "=b"(bx), "=r"(es)
                 : "a"(static_cast<uint16_t>(0x3500 | n)));
    vec[0] = bx;
    vec[1] = es;
}

static void set_vector(unsigned n, void (*handler)())
{
    // DS:DX, and DS is this segment.
    asm volatile("int $0x21"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | n)),
                   "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)))
                 : "memory");
}

void dos_guard_verify(unsigned verify)
{
    dos_verify_back = static_cast<uint8_t>(verify ? 1 : 0);
    // Fail came with DOS 3.0; from 3.10 on, AH bit 3 tells whether DOS
    // takes it for the error at hand.
    unsigned v = dos_version();
    dos_fail_mask = v >= 0x30A ? 0x08 : 0;
    dos_fail_need = v >= 0x300 ? dos_fail_mask : 1;
    get_vector(0x24, dos_old24);
    set_vector(0x23, dos_break23);
    set_vector(0x24, dos_break24);
}
