// The freestanding runtimes' printf-style formatter (DOS and TOS), built
// natively and compared with the host's printf for what the program prints:
// above all the 64-bit total, whose digits come from the runtime's own
// division.
#include "dosrt.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

static std::string got; // what the formatter has put

static void put(const char *s, unsigned n)
{
    EXPECT_GT(n, 0u) << "an empty run";
    got.append(s, n);
}

static std::string dos_format(const char *fmt, ...)
{
    got.clear();
    va_list ap;
    va_start(ap, fmt);
    fs_vformat(put, fmt, ap);
    va_end(ap);
    return got;
}

template <typename... A> static void same_as_printf(const char *fmt, A... args)
{
    char want[256];
    snprintf(want, sizeof want, fmt, args...);
    EXPECT_EQ(dos_format(fmt, args...), want) << "format " << fmt;
}

TEST(DosFormat, SixtyFourBitTotals)
{
    // 655360: its first quotient by ten, 65536, has one piece that is not 0.
    for (unsigned long long v : {0ULL, 9ULL, 10ULL, 65535ULL, 65536ULL, 4294967295ULL, 4294967296ULL,
                                 737280ULL, 655360ULL, 1000000000000ULL, 0xFFFF0000FFFFULL,
                                 1234567890123456789ULL, 10000000000000000000ULL, 18446744073709551615ULL})
        same_as_printf("\nTotal bytes = %llu\n\n", v);
}

TEST(DosFormat, TheProgramsOtherConversions)
{
    same_as_printf("Version %u.%02x\n\n", 1u, 0u);
    same_as_printf("Version %u.%02x", 255u, 0xABu);
    same_as_printf("%02x|%02x|%x", 5u, 0x123u, 0u);
    for (int v : {0, 1, -1, 32767, -32768, INT_MAX, INT_MIN})
        same_as_printf("Error: volume %d expected\n", v);
    same_as_printf("Error: cannot open %s\n", "A:\\DEMO.STV");
    same_as_printf("%s%s%.*s.ST", "C:\\IMG", "\\", 4, "DEMO.STV");
    same_as_printf("[%.*s][%.*s][%s]", 0, "abc", 9, "abc", "");
    same_as_printf("100%% %5u|%05d|%3s", 42u, -42, "ab");
    same_as_printf("%lu %ld", 4294967295UL, -7L);
}

TEST(DosFormat, WidthsPastOneRunOfPadding)
{
    // The padding goes out eight characters at a time.
    for (const char *fmt : {"[%7u]", "[%8u]", "[%9u]", "[%17u]", "[%08u]", "[%09u]", "[%017u]"})
        same_as_printf(fmt, 42u);
    same_as_printf("[%9d][%010d][%*s]", -42, -42, 19, "DEMO.STV");
}

TEST(DosFormat, UnknownConversionsAreShownAsWritten)
{
    EXPECT_EQ(dos_format("%q, %c and %"), "%q, %c and %");
}
