#include "prompts.h"

#include "names.h"
#include "platform.h"

#include <cstring>

void get_answer(char *name)
{
    name[0] = 0; // end of input counts as an empty answer
    get_line(name, ANSWERCAP);
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '\n')
        name[n - 1] = 0;
}

void get_dest_path()
{
    sys_print("Destination directory: ");
    get_answer(destname);
}

void write_err()
{
    sys_print("Write error\n");
    sys_exit(1);
}
