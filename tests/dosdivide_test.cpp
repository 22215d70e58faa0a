// The freestanding runtimes' 64-bit division, built natively and checked against the
// host's own at its edges: divisors of one, of a 32-bit half and past it,
// of the top bit alone and of every bit, each with the dividends below,
// at and past it. The splitter counts a set's volumes by it, so a quotient
// one short would leave the last volume's name unchecked against the image.
#include <cstdint>
#include <gtest/gtest.h>

#include "fsrt.h"

extern "C" uint64_t __udivdi3(uint64_t n, uint64_t d); // freestanding/divide.cpp

TEST(DosDivide, QuotientsAndRemaindersAtTheEdges)
{
    const uint64_t top = ~uint64_t{0};
    for (uint64_t d : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{10}, uint64_t{0xFFFFFFFF},
                       uint64_t{0x100000000}, uint64_t{0x100000001}, uint64_t{1} << 63, top - 1, top})
        for (uint64_t n : {uint64_t{0}, uint64_t{1}, d - 1, d, d + 1, d * 2, top - 1, top}) {
            uint64_t q = __udivdi3(n, d);
            EXPECT_EQ(q, n / d) << n << " / " << d;
            // The remainder, as a caller takes it from the quotient.
            EXPECT_EQ(n - q * d, n % d) << n << " % " << d;
        }
}

TEST(DosDivide, KnownQuotients)
{
    // Results worked out by hand, so that a fault the host's division shares
    // would show too.
    struct {
        uint64_t n, d, q;
    } cases[] = {
        {0xFFFFFFFFFFFFFFFF, 1, 0xFFFFFFFFFFFFFFFF},
        {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF, 0x100000001},
        {0xFFFFFFFFFFFFFFFF, 0x100000000, 0xFFFFFFFF},
        {0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 1},
        {0x8000000000000000, 0x8000000000000000, 1},
        {0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0},
        {0xFFFFFFFFFFFFFFFF, 3, 0x5555555555555555},
        {0xFFFFFFFE00000001, 0xFFFFFFFF, 0xFFFFFFFF},
        {0xFFFFFFFE00000000, 0xFFFFFFFF, 0xFFFFFFFE},
        {99999, 40000, 2}, // a set of 100000 bytes in volumes of 40014
        {100000, 50000, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(__udivdi3(c.n, c.d), c.q) << c.n << " / " << c.d;
        EXPECT_EQ(fs_divide64(c.n, c.d), c.q) << c.n << " / " << c.d;
    }
}
