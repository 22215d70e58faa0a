// Included ahead of the program's own sources in the fuzz builds: its one
// allocation goes through the in-memory host, which can make it fail. The
// standard header comes first, so that it cannot undo the renaming.
#ifndef KOLDERN_ALLOC_HOOK_H
#define KOLDERN_ALLOC_HOOK_H

#include <cstddef>
#include <cstdlib>

extern "C" void *mem_malloc(size_t n);
#define malloc mem_malloc

#endif
