// 64-bit division, which the compiler calls __udivdi3 on a 32-bit target.
// libgcc's own is protected-mode code on DOS and cannot be linked into a
// .COM, so this one divides bit by bit with the shifts and subtractions the
// compiler makes itself on any processor; the programs divide once per set.
#include "fsrt.h"

uint64_t fs_divide64(uint64_t n, uint64_t d)
{
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; i--) {
        r = r << 1 | (n >> i & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t{1} << i;
        }
    }
    return q;
}

extern "C" uint64_t __udivdi3(uint64_t n, uint64_t d)
{
    return fs_divide64(n, d);
}
