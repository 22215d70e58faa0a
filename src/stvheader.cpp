#include "stvheader.h"

#include "platform.h"

stvheader header;

// Little-endian integers from their bytes, by shifts, so that the value is
// the same on every host. The signed fields take the two's-complement value
// of their bits, spelt out rather than left to a conversion.
static uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static int32_t signed32(uint32_t u)
{
    return u < 0x80000000u ? static_cast<int32_t>(u) : -static_cast<int32_t>(~u) - 1;
}

static int16_t signed16(unsigned u)
{
    return static_cast<int16_t>(u < 0x8000u ? static_cast<int>(u) : static_cast<int>(u) - 0x10000);
}

void decode_header(const unsigned char *raw, stvheader *h)
{
    h->id = signed32(le32(raw));
    h->vcnt = signed16(raw[4] | static_cast<unsigned>(raw[5]) << 8);
    h->cont = le32(raw + 6);
    h->len = le32(raw + 10);
}

static void put_le(unsigned char *p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = static_cast<unsigned char>(v >> 8 * i);
}

void encode_header(const stvheader *h, unsigned char *raw)
{
    // Converting a signed value to unsigned keeps its two's-complement bits.
    put_le(raw, static_cast<uint32_t>(h->id), 4);
    put_le(raw + 4, static_cast<uint16_t>(h->vcnt), 2);
    put_le(raw + 6, h->cont, 4);
    put_le(raw + 10, h->len, 4);
}

void check_header(int sh, int16_t vcnt, uint32_t tbytes)
{
    unsigned char raw[HEADERSIZE];
    if (sys_read(sh, raw, sizeof raw) != sizeof raw)
        read_err();
    decode_header(raw, &header);
    // The identifier is the four bytes ".STV", taken in the header's byte order.
    if (header.id != signed32(le32(reinterpret_cast<const unsigned char *>(".STV"))))
        bad_header();
    if ((header.vcnt & 0x7FFF) != vcnt)
        bad_volume(vcnt);
    if (header.cont != tbytes)
        bad_point();
}

void read_err()
{
    sys_print("Read error\n");
    sys_exit(1);
}

void bad_header()
{
    sys_print("Error: invalid file header\n");
    sys_exit(1);
}

void bad_volume(int16_t vcnt)
{
    sys_print("Error: volume %d expected\n", vcnt);
    sys_exit(1);
}

void bad_point()
{
    sys_print("Error: bad continuation point\n");
    sys_exit(1);
}
