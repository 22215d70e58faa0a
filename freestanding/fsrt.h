// What the freestanding hosts' runtimes (dos/ and tos/) share: sys_print,
// get_line and the formatter, and the 64-bit division. The string functions
// are declared by the <cstring> in include/.
#ifndef KOLDERN_FSRT_H
#define KOLDERN_FSRT_H

#include <cstdarg>
#include <cstdint>

extern "C" {
// printf-style formatting into put, which takes the output in runs of n
// characters (a stretch of the format's text, a converted argument, a
// padding): n is never 0. Knows the flag 0, a width, a precision (digits
// or *), the lengths l and ll and the conversions d, u, x, s and %%.
void fs_vformat(void (*put)(const char *s, unsigned n), const char *fmt, va_list ap);

// What each host gives console.cpp, which makes sys_print and get_line of
// them: n bytes of p written on standard output, and up to n bytes of
// standard input read into p; the bytes moved, 0 or less when none can be.
long fs_write_out(const char *p, unsigned n);
long fs_read_in(char *p, unsigned n);
// What a Ctrl-Z read from standard input means: -1 a byte like any other
// (the default); 0 the end of the line, the rest of what was typed with it
// dropped (DOS's console); 1 the end of the input (a DOS text file).
extern int fs_ctrl_z;

// n / d for 64-bit numbers, d not 0, by shifts and subtractions alone. The
// compiler's call for that division, __udivdi3, is this function too.
uint64_t fs_divide64(uint64_t n, uint64_t d);
}

#endif
