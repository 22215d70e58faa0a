// What the freestanding hosts' runtimes (dos/ and tos/) share: the
// formatter behind sys_print and the 64-bit division. The string functions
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

// n / d for 64-bit numbers, d not 0, by shifts and subtractions alone. The
// compiler's call for that division, __udivdi3, is this function too.
uint64_t fs_divide64(uint64_t n, uint64_t d);
}

#endif
