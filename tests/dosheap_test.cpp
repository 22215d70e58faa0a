// The DOS runtime's placement of a block, built natively: the disk buffer
// goes above the program, where the stack, growing down in the same
// segment, cannot reach it; without that much memory there is none, and the
// program says it cannot allocate its disk buffer.
#include "dosrt.h"

#include <cstdint>
#include <gtest/gtest.h>

TEST(DosHeap, TheBlockLeavesRoomForTheStack)
{
    const uint32_t chunk = 32000, room = 4096;
    struct {
        uint32_t top, n, sp, at;
    } cases[] = {
        {0x2000, chunk, 0xFFFE, 0x2000},                // a whole segment
        {0x2001, chunk, 0xFFFE, 0x2002},                // at an even address
        {0x2000, chunk, 0x2000 + chunk + room, 0x2000}, // just the room for the stack
        {0x2000, chunk, 0x2000 + chunk + room - 1, 0},  // a byte less
        {0x2001, chunk, 0x2002 + chunk + room, 0x2002}, // the byte skipped counts
        {0x2001, chunk, 0x2002 + chunk + room - 1, 0},
        {0x2000, chunk, 0x9000, 0},     // a program given 36 KiB
        {0x2000, 0, 0xFFFE, 0x2000},    // nothing
        {0x2000, 0x10000, 0xFFFE, 0},   // more than the segment
        {0x100, 0xFFFFF000, 0xFFFE, 0}, // a size past the stack pointer
        // No room: the block's end past the stack pointer less the stack's
        // room, at the edge and a byte past, for a block of nothing, one
        // that ends at the top of the segment and ones as big as the
        // stack pointer or a byte bigger.
        {0x2000, 0, 0x2000 + room, 0x2000},
        {0x2000, 0, 0x2000 + room - 1, 0},
        {0x32D9, 0xFFFE - 0x32DA - room, 0xFFFE, 0x32DA},
        {0x32D9, 0xFFFE - 0x32DA - room + 1, 0xFFFE, 0},
        {0x100, 0x8000 - 100, 0x8000, 0}, // less than the stack's room left below sp
        {0x100, 0x8000, 0x8000, 0},
        {0x100, 0x8001, 0x8000, 0},
        {0xF000, 16, 0x8000, 0}, // the program's data above the stack pointer
        // DOS gives a .COM program less than a segment, the stack at its
        // top: 40 KiB does not hold the buffer, 48 KiB does.
        {0x32D9, chunk, 0x9FFE, 0},
        {0x32D9, chunk, 0xBFFE, 0x32DA},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dos_heap_place(c.top, c.n, c.sp), c.at)
            << "top " << c.top << ", n " << c.n << ", sp " << c.sp;
}
