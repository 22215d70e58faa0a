// The host's files, console and process ending, behind one small interface.
// Everything else in the program reaches the operating system through here.
#ifndef KOLDERN_PLATFORM_H
#define KOLDERN_PLATFORM_H

#include <cstdint>

// Ignores the signals that would end a merge silently, makes sure the
// standard handles are open, so that no volume or output file takes their
// place, and has every complete line of output written out at once.
void sys_init();

// Handle-level file access, binary mode always; -1 means failure.
int sys_open(const char *name);   // open an existing file for reading
int sys_create(const char *name); // create or truncate, for writing only
// Move n bytes, continuing partial transfers and retrying interrupted calls.
// Fewer than n means end of file (read) or a real error.
long sys_read(int h, void *buf, unsigned n);
long sys_write(int h, const void *buf, unsigned n);
// Forces the data written to h out to the device: 0 when it is there, also
// when h is a pipe or a device that has nothing to sync; -1 on failure.
int sys_sync(int h);
int sys_close(int h); // 0 when the file was closed cleanly
// How many of the n bytes a copy has still to move at byte at of the file it
// writes (or reads back) to move in one call, more following: n, or fewer
// where the system moves whole blocks of its own faster than a part of one.
unsigned sys_transfer_size(uint64_t at, unsigned n);

// What the splitter needs besides. A FIFO, a terminal or a device never
// holds the program up: opening one does not wait for its other end.
int sys_open_nowait(const char *name); // sys_open that never waits
// sys_create that never waits, and never writes through a symbolic link:
// a name that is one fails, so that no file outside the directory is lost.
int sys_create_nowait(const char *name);
// 0 when the file of that name is gone.
int sys_remove(const char *name);
// 0 with the size of the ordinary file open on h; -1 for anything else (a
// FIFO, a terminal, a device, a directory) or when it cannot be told.
int sys_file_size(int h, uint64_t *size);
// 0 with a stamp of the last change to the ordinary file open on h (its
// modification time, as finely as the system keeps it); -1 when it cannot
// be told.
int sys_file_stamp(int h, uint64_t *stamp);
// 0 when h is now at byte pos of its file; -1 on failure.
int sys_seek(int h, uint64_t pos);
// 0 with the bytes the file open on h, made by sys_create_nowait, can still
// grow by: the room left on its file system, less what that file system
// needs to hold a file that large; -1 when the room cannot be told. A host
// that counts its room slowly may instead give any figure of at least
// enough when it knows that much to be there.
int sys_room(int h, uint64_t *room, uint64_t enough);
// The largest file this host lets the program write.
uint64_t sys_file_limit();
// 1 when name is an existing directory (the empty name is the current one).
int sys_is_dir(const char *name);
// Has every later write checked against the disk as it is made, where the
// system offers that (DOS's VERIFY); does nothing elsewhere. The setting
// the program found is put back when it ends.
void sys_verify_writes();
// Opens a file that was written, synced and closed for reading, so that its
// bytes come from the device itself and not from the system's cache of what
// was written; -1 on failure.
int sys_open_uncached(const char *name);

// 1 when name refers to the very file open on h (a link or another
// spelling of it counts), 0 otherwise, also when name does not exist.
int sys_same_file(int h, const char *name);
// 1 when the two handles are open on the same file.
int sys_same_handle(int a, int b);

// Formatted text on standard output, as printf takes it. Names are printed
// as the bytes they are held in.
void sys_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Line reader: writes pending output to the screen, then reads standard input
// up to and including the first line break, at most cap - 1 characters, and
// stores them zero-terminated. At end of input it stores nothing, and the
// next call asks again (a terminal may have more to give).
void get_line(char *buf, int cap);

// Ends the program with the given status.
[[noreturn]] void sys_exit(int status);

#endif
