// A forced media change: GEMDOS is made to believe that the disk in a drive
// has been changed, so that it drops what it keeps of that disk (its
// buffers of FAT, directory and partly written sectors, its tree of
// directories, the files open there) and reads it all from the disk again.
// TOS has no call for it. The BIOS reaches each drive through three vectors
// in low memory, hdv_bpb (0x472), hdv_rw (0x476) and hdv_mediach (0x47E);
// for as long as they are ours, the drive answers "definitely changed" to
// Mediach and E_CHNG to Rwabs, whichever GEMDOS asks first, and the Getbpb
// that GEMDOS then makes to log the new disk in puts the three back and goes
// on to the real one. Each is called in supervisor mode with the drive as a
// word argument (Rwabs's is its fifth, at 14(sp)).
#include "tosrt.h"

#include <cstdint>

extern "C" {
uint16_t tos_mc_drive;                                 // the drive whose disk is changed, 0 for A:
uint32_t tos_mc_old_bpb, tos_mc_old_rw, tos_mc_old_mc; // the vectors before ours
long tos_mc_install();
long tos_mc_remove();
long tos_supexec_call(long (*f)());
}

// The hooks, and the two routines Supexec runs: one puts the hooks in, the
// other takes back any that GEMDOS did not call (a drive it did not look at,
// or one it did not reach through the BIOS). Interrupts are masked while
// the three vectors change, so that none is called with two of them ours.
asm(R"(
    .pushsection .text.tos_mediach, "ax", @progbits
mc_bpb:
    move.w 4(%sp), %d0
    cmp.w tos_mc_drive, %d0
    bne 1f
    move.l tos_mc_old_bpb, 0x472.w
    move.l tos_mc_old_rw, 0x476.w
    move.l tos_mc_old_mc, 0x47E.w
1:
    move.l tos_mc_old_bpb, -(%sp)
    rts
    # A hook that answers for the drive, its word argument at \at(sp),
    # and goes on to the vector before it for any other.
    .macro answer name, at, value, old
\name:
    move.w \at(%sp), %d0
    cmp.w tos_mc_drive, %d0
    bne 1f
    moveq #\value, %d0
    rts
1:
    move.l \old, -(%sp)
    rts
    .endm
    answer mc_rw, 14, -14, tos_mc_old_rw
    answer mc_mediach, 4, 2, tos_mc_old_mc

    .globl tos_mc_install
tos_mc_install:
    move.w %sr, -(%sp)
    ori.w #0x0700, %sr
    move.l 0x472.w, tos_mc_old_bpb
    move.l 0x476.w, tos_mc_old_rw
    move.l 0x47E.w, tos_mc_old_mc
    move.l #mc_bpb, 0x472.w
    move.l #mc_rw, 0x476.w
    move.l #mc_mediach, 0x47E.w
    move.w (%sp)+, %sr
    moveq #0, %d0
    rts

    .globl tos_mc_remove
tos_mc_remove:
    move.w %sr, -(%sp)
    ori.w #0x0700, %sr
    moveq #0, %d0
    cmp.l #mc_bpb, 0x472.w
    bne 1f
    move.l tos_mc_old_bpb, 0x472.w
    moveq #1, %d0
1:
    cmp.l #mc_rw, 0x476.w
    bne 2f
    move.l tos_mc_old_rw, 0x476.w
2:
    cmp.l #mc_mediach, 0x47E.w
    bne 3f
    move.l tos_mc_old_mc, 0x47E.w
3:
    move.w (%sp)+, %sr
    rts

    .globl tos_supexec_call
tos_supexec_call:
    movem.l %d2/%a2, -(%sp)
    move.l 12(%sp), -(%sp)
    move.w #38, -(%sp)
    trap #14
    addq.l #6, %sp
    movem.l (%sp)+, %d2/%a2
    rts
    .popsection
)");

long tos_supexec(long (*f)())
{
    return tos_supexec_call(f);
}

void tos_mediach_arm(unsigned drive)
{
    tos_mc_drive = static_cast<uint16_t>(drive);
    tos_supexec(tos_mc_install);
}

int tos_mediach_disarm()
{
    // The Getbpb hook took the vectors back if GEMDOS logged the disk in
    // again; any still ours are taken back here, and nothing was changed.
    return tos_supexec(tos_mc_remove) == 0;
}
