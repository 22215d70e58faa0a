// printf-style formatting for sys_print, with the conversions the program
// uses: %d, %u, %x and %s, a width with or without the 0 flag, a
// precision (%.*s), and %llu for 64-bit counts.
#include "fsrt.h"

#include <cstdint>

// Writes the decimal digits of v just before end and returns the first.
// No 64-bit division is needed: v is divided by ten in 16-bit pieces, each
// step dividing a remainder below ten and one piece, which 32-bit division
// does exactly (libgcc's 64-bit one is protected-mode code on DOS). The
// pieces above the first that is not 0 are left out, and the remainder is
// what the quotient leaves: a 68000 has no 32-bit division, and each one is
// a call into libgcc.
static char *decimal(uint64_t v, char *end)
{
    uint16_t part[4] = {static_cast<uint16_t>(v >> 48), static_cast<uint16_t>(v >> 32),
                        static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
    unsigned first = 0;
    while (first < 3 && part[first] == 0)
        first++;
    char *p = end;
    do {
        uint32_t r = 0;
        for (unsigned i = first; i < 4; i++) {
            uint32_t cur = r << 16 | part[i];
            uint16_t q = static_cast<uint16_t>(cur / 10);
            r = cur - static_cast<uint32_t>(q) * 10;
            part[i] = q;
        }
        *--p = static_cast<char>('0' + r);
        while (first < 3 && part[first] == 0)
            first++;
    } while (part[first]);
    return p;
}

static char *hex(uint64_t v, char *end)
{
    char *p = end;
    do {
        *--p = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    return p;
}

// A width or precision: digits, or * for the next int argument.
static int number(const char *&fmt, va_list &ap)
{
    if (*fmt == '*') {
        fmt++;
        return va_arg(ap, int);
    }
    int n = 0;
    while (*fmt >= '0' && *fmt <= '9')
        n = n * 10 + (*fmt++ - '0');
    return n;
}

static uint64_t unsigned_arg(int lng, va_list &ap)
{
    if (lng >= 2)
        return va_arg(ap, unsigned long long);
    if (lng == 1)
        return va_arg(ap, unsigned long);
    return va_arg(ap, unsigned);
}

static int64_t signed_arg(int lng, va_list &ap)
{
    if (lng >= 2)
        return va_arg(ap, long long);
    if (lng == 1)
        return va_arg(ap, long);
    return va_arg(ap, int);
}

// Runs of padding, each put at once.
static void pad_with(void (*put)(const char *, unsigned), char c, int n)
{
    static const char spaces[] = "        ", zeros[] = "00000000";
    for (; n > 0; n -= 8)
        put(c == ' ' ? spaces : zeros, n < 8 ? static_cast<unsigned>(n) : 8);
}

void fs_vformat(void (*put)(const char *, unsigned), const char *fmt, va_list ap)
{
    // A copy that the helpers can take arguments from by reference.
    va_list args;
    va_copy(args, ap);
    while (*fmt) {
        // The text up to the next conversion goes out in one piece.
        const char *text = fmt;
        while (*fmt && *fmt != '%')
            fmt++;
        if (fmt != text)
            put(text, static_cast<unsigned>(fmt - text));
        if (!*fmt)
            break;
        const char *conv = fmt++;
        bool zero = *fmt == '0';
        if (zero)
            fmt++;
        int width = number(fmt, args);
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            prec = number(fmt, args);
        }
        int lng = 0;
        while (*fmt == 'l')
            lng++, fmt++;

        char digits[24];
        char *end = digits + sizeof digits;
        const char *s = end;
        char sign = 0;
        switch (*fmt) {
        case 'd': {
            int64_t v = signed_arg(lng, args);
            if (v < 0)
                sign = '-';
            s = decimal(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), end);
            break;
        }
        case 'u':
            s = decimal(unsigned_arg(lng, args), end);
            break;
        case 'x':
            s = hex(unsigned_arg(lng, args), end);
            break;
        case 's':
            s = va_arg(args, const char *);
            for (end = const_cast<char *>(s); *end && (prec < 0 || end - s < prec);)
                end++;
            zero = false;
            break;
        case '%':
            put(fmt++, 1);
            continue;
        default: // not ours: shown as written, the % and what follows it
            put(conv, 1);
            if (*fmt)
                put(fmt++, 1);
            continue;
        }
        fmt++;
        int pad = width - static_cast<int>(end - s) - (sign != 0);
        if (!zero)
            pad_with(put, ' ', pad);
        if (sign)
            put(&sign, 1);
        if (zero)
            pad_with(put, '0', pad);
        if (s != end)
            put(s, static_cast<unsigned>(end - s));
    }
    va_end(args);
}
