// The TOS runtime's own calls: the GEMDOS services (trap #1) the platform
// layer, the start and the test launcher use, and the forced media change of
// mediach.cpp. Each GEMDOS call returns what GEMDOS gives in d0: a negative
// error code on failure.
#ifndef KOLDERN_TOSRT_H
#define KOLDERN_TOSRT_H

#include "fsrt.h"

#include <cstdint>

extern "C" {
long tos_fopen(const char *name, unsigned mode);               // 3Dh: a handle (6 and up for a file)
long tos_fcreate(const char *name, unsigned attr);             // 3Ch: a handle
long tos_fread(int h, void *buf, uint32_t n);                  // 3Fh: bytes read
long tos_fwrite(int h, const void *buf, uint32_t n);           // 40h: bytes written
long tos_fclose(int h);                                        // 3Eh
long tos_fseek(int h, int32_t off, unsigned how);              // 42h: the new position; how 0, 1, 2
long tos_fdelete(const char *name);                            // 41h
long tos_fattrib(const char *name, unsigned set, unsigned at); // 43h: the attribute bits when set is 0
long tos_fsetdta(void *dta);                                   // 1Ah: where Fsfirst puts what it finds
long tos_fsfirst(const char *name, unsigned attr);             // 4Eh: 0 when a name is found
// 36h: 0 with the free clusters, all clusters, bytes per sector and sectors
// per cluster of a drive (1 for A:, 0 the current one) in info.
long tos_dfree(uint32_t info[4], unsigned drive);
long tos_fdatime(int h, uint16_t stamp[2]);         // 57h, read: time, date of the last write
long tos_dgetdrv();                                 // 19h: the current drive, 0 for A:
long tos_dgetpath(char *buf, unsigned drive);       // 47h: that drive's current directory
long tos_dsetpath(const char *path);                // 3Bh: a current directory ("X:\DIR")
long tos_malloc(uint32_t n);                        // 48h: the block's address, 0 for none
long tos_mshrink(void *block, uint32_t n);          // 4Ah
long tos_fdup(int h);                               // 45h: a file handle on standard handle h
long tos_fforce(int std, int h);                    // 46h: standard handle std now h's file
long tos_pexec(const char *name, const char *tail); // 4Bh, mode 0: the child's exit status
[[noreturn]] void tos_pterm(int status);            // 4Ch
long tos_supexec(long (*f)());                      // XBIOS 38: f's value, f run in supervisor mode

// A forced media change of a drive (0 for A:): from tos_mediach_arm on, the
// drive tells GEMDOS that its disk has been changed, until GEMDOS has logged
// it in again. tos_mediach_disarm ends it, and tells whether GEMDOS did.
void tos_mediach_arm(unsigned drive);
int tos_mediach_disarm();

enum {
    TOS_SUBDIR = 0x10, // attribute: a directory
};
}

#endif
