// How both programs start, what they ask for at the console, and their
// report of a failed write.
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

#endif
