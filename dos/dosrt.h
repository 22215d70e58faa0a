// The DOS runtime's own calls: the INT 21h services the platform layer
// uses; the formatter behind sys_print is the shared one (fsrt.h). Tiny model: code, data and stack
// share one 64 KiB segment, so a near pointer is the whole address.
#ifndef KOLDERN_DOSRT_H
#define KOLDERN_DOSRT_H

#include "fsrt.h"

#include <cstdarg>
#include <cstdint>

extern "C" { // the startup calls dos_exit
// Each returns the DOS error code negated on failure (carry set).
int dos_open(const char *name, unsigned mode);       // 3Dh: a handle
unsigned dos_version();                              // 30h: major in the high byte
int dos_create(const char *name);                    // 6Ch, or 3Ch before DOS 4: a handle
int dos_read(int h, void *buf, unsigned n);          // 3Fh: bytes read, at most 65535
int dos_write(int h, const void *buf, unsigned n);   // 40h: bytes written; n of 0 would truncate
int dos_close(int h);                                // 3Eh
int dos_commit(int h);                               // 68h, DOS 3.3 and later
int dos_dup(int h);                                  // 45h: a second handle on the same file
int dos_devinfo(int h);                              // 4400h: the device information word
int dos_truename(const char *name, char canon[128]); // 60h: the canonical full name
// 42h: moves h to off from the start (how 0), its position (1) or its end
// (2); 0 with the new position in *pos.
int dos_seek(int h, unsigned how, uint32_t off, uint32_t *pos);
// 36h: the room on a drive (1 for A:; 0 the current one): 0 with the
// sectors per cluster, free clusters and bytes per sector in room.
int dos_diskfree(unsigned drive, uint16_t room[3]);
int dos_attributes(const char *name); // 4300h: the attribute bits
int dos_delete(const char *name);     // 41h: 0 when the file is gone
// 5700h: 0 with the file's date (high word) and time (low word) of its last
// write in *stamp.
int dos_file_time(int h, uint32_t *stamp);
void dos_get_vector(unsigned n, uint16_t vec[2]); // 35h: offset, segment of interrupt n
unsigned dos_verify();                            // 54h: 1 when VERIFY is on
void dos_set_verify(unsigned on);                 // 2Eh
void dos_disk_reset();                            // 0Dh: buffers written and dropped
[[noreturn]] void dos_exit(int status);           // 4Ch

enum {
    DOS_EBADHANDLE = 6, // handle not open
    DOS_DEVICE = 0x80,  // device information: a character device, not a file
    DOS_DRIVE = 0x3F,   // device information of a file: its drive, 0 for A:
    DOS_SUBDIR = 0x10,  // attribute: a directory
};

// 23h and 24h: handlers of Ctrl-C and of "Abort" at a critical error that
// put VERIFY back to verify before DOS ends the program, and end a Ctrl-C
// with status 2; an Abort becomes a Fail where DOS has one.
void dos_guard_verify(unsigned verify);

// Where a block of n bytes goes, top being the first free byte above the
// program and sp the stack pointer: an even address, with room for the
// stack left below sp; 0 when there is not that much memory.
uint32_t dos_heap_place(uint32_t top, uint32_t n, uint32_t sp);
}

#endif
