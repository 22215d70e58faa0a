// The header that starts every .STV volume, and its check.
#ifndef KOLDERN_STVHEADER_H
#define KOLDERN_STVHEADER_H

#include <cstdint>

#pragma pack(push, 1)
struct stvheader {
    int32_t id;    // the four bytes ".STV"
    int16_t vcnt;  // volume index in bits 0-14, last-volume flag in bit 15
    uint32_t cont; // payload bytes of all earlier volumes together
    uint32_t len;  // payload bytes following this header
};
#pragma pack(pop)
static_assert(sizeof(stvheader) == 14, "the header is read straight from the file");

enum { LASTVOL = 0x8000 };

extern stvheader header; // header of the volume being copied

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
