// The host's files, console and process ending, behind one small interface.
// Everything else in the program reaches the operating system through here.
#ifndef KOLDERN_PLATFORM_H
#define KOLDERN_PLATFORM_H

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
