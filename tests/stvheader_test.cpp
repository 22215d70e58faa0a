// The header's bytes as they lie in a volume file, decoded into the record:
// little-endian fields, the same values on every host.
#include "stvheader.h"

#include <gtest/gtest.h>

namespace
{

struct header_case {
    const char *what;
    unsigned char raw[HEADERSIZE];
    int32_t id;
    int16_t vcnt;
    uint32_t cont, len;
    int index; // vcnt without the last-volume flag
    bool last;
};

// ".STV" read as a little-endian 32-bit value.
const int32_t STV = 0x5654532E;

const header_case cases[] = {
    {"one-volume set",
     {'.', 'S', 'T', 'V', 0x00, 0x80, 0, 0, 0, 0, 0x00, 0x08, 0, 0},
     STV,
     -32768,
     0,
     2048,
     0,
     true},
    {"second volume, flag clear",
     {'.', 'S', 'T', 'V', 0x01, 0x00, 0x00, 0x08, 0, 0, 0x78, 0x56, 0x34, 0x12},
     STV,
     1,
     2048,
     0x12345678,
     1,
     false},
    {"index 0x7FFF",
     {'.', 'S', 'T', 'V', 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8},
     STV,
     0x7FFF,
     0x04030201,
     0x08070605,
     0x7FFF,
     false},
    {"index 0x7FFF, last",
     {'.', 'S', 'T', 'V', 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
     STV,
     -1,
     0,
     0,
     0x7FFF,
     true},
    {"a point past 2^31",
     {'.', 'S', 'T', 'V', 0x02, 0x80, 0x01, 0x00, 0x00, 0x80, 0x10, 0, 0, 0},
     STV,
     -32766,
     0x80000001u,
     16,
     2,
     true},
    {"a length of 0xFFFFFFFF",
     {'.', 'S', 'T', 'V', 0x00, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     STV,
     256,
     0xFFFFFFFEu,
     0xFFFFFFFFu,
     256,
     false},
    {"lower-case identifier",
     {'.', 's', 't', 'v', 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0},
     0x7674732E,
     -32768,
     0,
     0,
     0,
     true},
    {"identifier with bit 31 set",
     {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     INT32_MIN,
     0,
     0,
     0,
     0,
     false},
};

TEST(StvHeader, DecodesLittleEndianFields)
{
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.what);
        stvheader h;
        decode_header(c.raw, &h);
        // Copies: the packed record's fields may sit at any address, and
        // the checks take references.
        const int32_t id = h.id;
        const int16_t vcnt = h.vcnt;
        const uint32_t cont = h.cont, len = h.len;
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(vcnt, c.vcnt);
        EXPECT_EQ(cont, c.cont);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(vcnt & 0x7FFF, c.index);
        EXPECT_EQ((vcnt & LASTVOL) != 0, c.last);
    }
}

} // namespace
