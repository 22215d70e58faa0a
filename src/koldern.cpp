// koldern: rebuild one .ST disk image from a chain of .STV volume files.
#include "names.h"
#include "platform.h"
#include "stvheader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const uint16_t _program_version = 0x0100; // major in the high byte
static const uint16_t BUFSIZE = 32000;           // disk buffer size, not 32768
static const int ANSWERCAP = 80;                 // longest answer at a prompt, plus one

char *buffer;           // disk buffer; every payload byte passes through it
uint32_t tbytes;        // payload bytes written to the output of this image
static uint32_t vbytes; // payload bytes of the current volume still to copy
static int16_t vcnt;    // volume index expected next

[[noreturn]] static void write_err()
{
    printf("Write error\n");
    sys_exit(1);
}

// Reads one answer: only a final line break is removed.
static void get_answer(char *name)
{
    name[0] = 0; // end of input counts as an empty answer
    get_line(name, ANSWERCAP);
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '\n')
        name[n - 1] = 0;
}

static void get_dest_path()
{
    printf("Destination directory: ");
    get_answer(destname);
}

// Asks for the first volume; an empty answer ends the program.
static void get_source()
{
    printf("Source file: ");
    get_answer(srcname);
    if (!srcname[0])
        sys_exit(0);
}

static void copy_payload(int sh, int dh)
{
    while (vbytes != 0) {
        uint16_t u = vbytes < BUFSIZE ? static_cast<uint16_t>(vbytes) : BUFSIZE;
        if (sys_read(sh, buffer, u) != u)
            read_err();
        if (sys_write(dh, buffer, u) != u)
            write_err();
        vbytes -= u;
        tbytes += u;
    }
}

static int open_volume()
{
    int sh = sys_open(srcname);
    if (sh == -1) {
        printf("Error: cannot open %s\n", srcname);
        sys_exit(1);
    }
    return sh;
}

// Merges one volume set, from srcname into the directory in destname.
static void merge_image()
{
    make_dest_name(); // a name too long ends the run before any file is touched
    int sh = open_volume();
    snl = static_cast<uint16_t>(strlen(srcname) - 1);
    printf("Destination file name: %s\n", destname);
    // Truncating the output must never destroy the volume we read from.
    if (sys_same_file(sh, destname)) {
        printf("Error: output file is the first volume: %s\n", destname);
        sys_exit(1);
    }
    int dh = sys_create(destname);
    if (dh == -1) {
        printf("Error: cannot create %s\n", destname);
        sys_exit(1);
    }
    tbytes = 0;
    vcnt = 0;
    check_header(sh, vcnt, tbytes);
    vbytes = header.len;
    for (;;) {
        copy_payload(sh, dh);
        sys_close(sh);
        if (header.vcnt & LASTVOL)
            break;
        // No header can carry an index past 32767.
        if (vcnt == 0x7FFF) {
            printf("Error: too many volumes\n");
            sys_exit(1);
        }
        next_volume_name();
        vcnt++;
        printf("\nInsert disk with %s\nPress ENTER when ready...", srcname);
        get_line(buffer, 2);
        sh = open_volume();
        check_header(sh, vcnt, tbytes);
        vbytes = header.len;
    }
    if (sys_close(dh) != 0)
        write_err();
    printf("\nTotal bytes = %lu\n\n", static_cast<unsigned long>(tbytes));
}

int main(int argc, char **argv)
{
    sys_init();
    printf("KOLDERN - Merge .STV volumes into .ST file\n");
    printf("Version %u.%02x\n\n", _program_version >> 8, _program_version & 0xFF);
    buffer = static_cast<char *>(malloc(BUFSIZE));
    if (!buffer) {
        printf("Error: cannot allocate disk buffer\n");
        sys_exit(1);
    }
    do {
        if (argc >= 3) {
            copy_name(srcname, argv[1]);
            copy_name(destname, argv[2]);
        } else if (argc == 2) {
            copy_name(srcname, argv[1]);
            get_dest_path();
        } else {
            get_source();
            get_dest_path();
        }
        merge_image();
    } while (argc <= 1);
    sys_exit(0);
}
