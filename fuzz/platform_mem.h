// What the fuzz target sets up before it runs the program in memory.
#ifndef KOLDERN_PLATFORM_MEM_H
#define KOLDERN_PLATFORM_MEM_H

#include <csetjmp>
#include <cstddef>
#include <vector>

enum { MEM_FILES = 16, MEM_HANDLES = 8 };

struct mem_file {
    char name[16];
    const unsigned char *data;
    size_t len;
};

extern mem_file mem_files[MEM_FILES]; // the volumes that can be opened
extern int mem_nfiles;
extern std::vector<unsigned char> mem_output; // the output file's bytes
extern int mem_creates;                       // how often it was created
extern const unsigned char *mem_stdin;        // console input still to read
extern size_t mem_stdin_len;
extern jmp_buf mem_exit; // the program's ending jumps here with status + 1

void mem_reset(); // forget files and handles of the previous run

#endif
