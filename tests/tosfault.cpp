// What the 68000 check of the TOS build must see fail: a TOS program that
// does, on purpose, one thing a 68000 cannot, as its argument says: "odd",
// a word read from an odd address (an address error on a 68000, a plain
// read on a 68020 and later); "020", an instruction of the 68020 (EXTB.L,
// an illegal instruction on a 68000). With "none" it does neither and ends
// with status 0, so that the check knows the program itself runs.
#include "tosrt.h"

#include <cstdint>
#include <cstring>

static uint16_t words[2]; // the odd address lies inside these

int main(int argc, char **argv)
{
    if (argc != 2)
        return 3;
    if (strcmp(argv[1], "odd") == 0) {
        long v;
        const char *odd = reinterpret_cast<const char *>(words) + 1;
        asm volatile("move.w (%1), %0" : "=d"(v) : "a"(odd));
        return 4;
    }
    if (strcmp(argv[1], "020") == 0) {
        asm volatile(".dc.w 0x49C0" ::: "d0"); // extb.l %d0
        return 5;
    }
    return strcmp(argv[1], "none") == 0 ? 0 : 3;
}
