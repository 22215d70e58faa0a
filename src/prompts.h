// How both programs start, what they ask for at the console, their report
// of a failed write, and their comparison of two files' bytes.
#ifndef KOLDERN_PROMPTS_H
#define KOLDERN_PROMPTS_H

#include <cstdint>

enum { ANSWERCAP = 80 };               // longest answer at a prompt, plus one
static const uint16_t BUFSIZE = 32000; // disk buffer size, not 32768

// Prints the banner, the program's title line and its version, and returns
// the disk buffer of BUFSIZE bytes; ends the program when there is no memory
// for it.
char *start_program(const char *title);

// Reads one answer into name: only a final line break is removed. At the end
// of input the answer is empty.
void get_answer(char *name);

// Asks for the destination directory, into destname.
void get_dest_path();

// Prints "Write error" and ends the program with status 1.
[[noreturn]] void write_err();

// Compares the next n bytes of the files open on a and b, each read through
// one half of buf (BUFSIZE bytes): 1 when they are the same, 0 when they
// differ or either ends first, -1 when a read fails.
int same_bytes(int a, int b, uint64_t n, char *buf);

#endif
