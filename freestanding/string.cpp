// The string functions of <cstring> the program and its runtime call. The
// build keeps the compiler from turning these loops back into calls to
// themselves (-fno-tree-loop-distribute-patterns).
#include <cstring>

extern "C" {

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        p++;
    return static_cast<size_t>(p - s);
}

// Gives the index of the first character of s found in reject, or the length of s when there is
// none: "F.ST" with "." gives 1.
size_t strcspn(const char *s, const char *reject)
{
    size_t n = 0;
    for (; s[n]; n++)
        for (const char *r = reject; *r; r++)
            if (s[n] == *r)
                return n;
    return n;
}

int strcmp(const char *a, const char *b)
{
    // Testing *a alone is enough: if b ends first, its zero differs from *a and stops the loop.
    while (*a && *a == *b)
        a++, b++;
    // Compared as unsigned, so that bytes from 0x80 up sort after ASCII.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

char *strcpy(char *to, const char *from)
{
    char *d = to;
    while ((*d++ = *from++) != 0)
        ;
    return to;
}

void *memcpy(void *to, const void *from, size_t n)
{
    char *d = static_cast<char *>(to);
    const char *s = static_cast<const char *>(from);
    while (n--)
        *d++ = *s++;
    return to;
}

void *memmove(void *to, const void *from, size_t n)
{
    char *d = static_cast<char *>(to);
    const char *s = static_cast<const char *>(from);
    // With the destination lower, an overlap needs the copy to go upward, which the memcpy above
    // does; keep its order.
    if (d <= s)
        return memcpy(to, from, n);
    // Downward, so that overlapped source bytes are read before they are overwritten.
    while (n--)
        d[n] = s[n];
    return to;
}

void *memset(void *s, int c, size_t n)
{
    char *d = static_cast<char *>(s);
    while (n--)
        *d++ = static_cast<char>(c);
    return s;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(a);
    const unsigned char *q = static_cast<const unsigned char *>(b);
    for (; n; n--, p++, q++)
        if (*p != *q)
            return *p - *q;
    return 0;
}
}
