#include "names.h"

#include "platform.h"

#include <cstring>

char srcname[NAMECAP];
char destname[NAMECAP];
uint16_t snl;

static const char dirsep[] = {DOS_NAMES ? '\\' : '/', 0}; // separator we produce

static bool is_dirsep(char c) // ends a directory in a destination?
{
    return c == '/' || (DOS_NAMES && c == '\\');
}

static bool ends_dir(char c) // ends the path in front of a base name?
{
    return is_dirsep(c) || (DOS_NAMES && c == ':');
}

void make_dest_name(const char *ext)
{
    size_t dnl = strlen(destname);
    bool addsep = dnl > 0 && !is_dirsep(destname[dnl - 1]);

    // The scan starts at the last character; an empty name has no base.
    size_t b = strlen(srcname);
    while (b > 0 && !ends_dir(srcname[b - 1]))
        b--;
    size_t bl = strcspn(srcname + b, ".");

    size_t el = strlen(ext);
    if (dnl + addsep + bl + el + 1 > NAMECAP) {
        sys_print("Error: name too long: %s%s%.*s%s\n", destname, addsep ? dirsep : "", static_cast<int>(bl),
                  srcname + b, ext);
        sys_exit(1);
    }
    if (addsep)
        destname[dnl++] = dirsep[0];
    memcpy(destname + dnl, srcname + b, bl);
    memcpy(destname + dnl + bl, ext, el + 1);
}

void next_volume_name()
{
    unsigned char c = static_cast<unsigned char>(srcname[snl] + 1);
    if (c > '9')
        c = '0';
    srcname[snl] = static_cast<char>(c);
}

void copy_name(char *to, const char *from)
{
    size_t n = strlen(from);
    if (n >= NAMECAP) {
        sys_print("Error: name too long: %s\n", from);
        sys_exit(1);
    }
    memcpy(to, from, n + 1);
}
