// The header that starts every .STV volume, and its check.
#ifndef KOLDERN_STVHEADER_H
#define KOLDERN_STVHEADER_H

#include <cstdint>

// The fields in the order and widths of the file's header, whose multi-byte
// integers are little-endian whatever the host.
#pragma pack(push, 1)
struct stvheader {
    int32_t id;    // the four bytes ".STV"
    int16_t vcnt;  // volume index in bits 0-14, last-volume flag in bit 15
    uint32_t cont; // payload bytes of all earlier volumes together
    uint32_t len;  // payload bytes following this header
};
#pragma pack(pop)
static_assert(sizeof(stvheader) == 14, "the record has the layout of the header in the file");

enum { LASTVOL = 0x8000, HEADERSIZE = 14 };

extern stvheader header; // header of the volume being copied

// Fills h from the 14 bytes of a header as they lie in the file.
void decode_header(const unsigned char *raw, stvheader *h);
// The 14 bytes of h as they lie in the file.
void encode_header(const stvheader *h, unsigned char *raw);

// Reads the header at the start of volume sh into header and returns only if
// it carries the identifier, the expected volume index and the continuation
// point tbytes; the handle is then at the first payload byte.
void check_header(int sh, int16_t vcnt, uint32_t tbytes);

// Each prints its message and ends the program with status 1.
[[noreturn]] void read_err();
[[noreturn]] void bad_header();
[[noreturn]] void bad_volume(int16_t vcnt);
[[noreturn]] void bad_point();

#endif
