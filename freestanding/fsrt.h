// What the freestanding hosts' runtimes (dos/ and tos/) share: sys_print
// and its formatter, and the 64-bit division. The string functions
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

// A message formatted as fs_vformat does, each line break as CR LF, and
// written out at once through fs_write_out, which each host gives: n bytes
// of p on its standard output, the bytes written or 0 or less when none can be.
void fs_vprint(const char *fmt, va_list ap);
long fs_write_out(const char *p, unsigned n);

// n / d for 64-bit numbers, d not 0, by shifts and subtractions alone. The
// compiler's call for that division, __udivdi3, is this function too.
uint64_t fs_divide64(uint64_t n, uint64_t d);
}

#endif
