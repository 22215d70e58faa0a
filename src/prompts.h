// What the programs ask for at the console, and the report of a failed write,
// alike in both programs.
#ifndef KOLDERN_PROMPTS_H
#define KOLDERN_PROMPTS_H

enum { ANSWERCAP = 80 }; // longest answer at a prompt, plus one

// Reads one answer into name: only a final line break is removed. At the end
// of input the answer is empty.
void get_answer(char *name);

// Asks for the destination directory, into destname.
void get_dest_path();

// Prints "Write error" and ends the program with status 1.
[[noreturn]] void write_err();

#endif
