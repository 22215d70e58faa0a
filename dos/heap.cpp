// Where malloc puts a block: above the program's data, and below the stack,
// which shares the segment and grows down towards it.
#include "dosrt.h"

// Room left between the heap and the deepest the stack may grow.
static const uint32_t STACKROOM = 4096;

uint32_t dos_heap_place(uint32_t top, uint32_t n, uint32_t sp)
{
    uint32_t at = (top + 1) & ~1u;
    if (n > sp || at + STACKROOM > sp - n)
        return 0;
    return at;
}
