// koldern: rebuild one .ST disk image from a chain of .STV volume files.
#include "names.h"
#include "platform.h"
#include "prompts.h"
#include "stvheader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

char *buffer;           // disk buffer; every payload byte passes through it
uint64_t tbytes;        // payload bytes written to the output of this image
static uint32_t vbytes; // payload bytes of the current volume still to copy
static int16_t vcnt;    // volume index expected next

// Asks for the first volume; an empty answer ends the program.
static void get_source()
{
    sys_print("Source file: ");
    get_answer(srcname);
    if (!srcname[0])
        sys_exit(0);
}

static void copy_payload(int sh, int dh)
{
    while (vbytes != 0) {
        // Chunks that end where the system moves whole blocks of the image.
        uint16_t u = static_cast<uint16_t>(vbytes < BUFSIZE ? vbytes : sys_transfer_size(tbytes, BUFSIZE));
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
        sys_print("Error: cannot open %s\n", srcname);
        sys_exit(1);
    }
    return sh;
}

// Reads the header of the volume open on sh. A set may pass 4 GiB, but the
// header's continuation point has 32 bits: it carries the offset modulo 2^32.
static void next_header(int sh)
{
    check_header(sh, vcnt, static_cast<uint32_t>(tbytes));
    vbytes = header.len;
}

// True when an output file is there with the size and bytes of the first
// volume, open on sh: another spelling of it, which a file system that folds
// case, a second drive letter or a network mount does not show as the same
// file. sh is back at its start.
static bool output_is_volume(int sh)
{
    int oh = sys_open_nowait(destname);
    if (oh == -1)
        return false; // no output yet: the usual case costs one failed open
    uint64_t vsize, osize;
    int same = 0;
    if (sys_file_size(oh, &osize) == 0 && sys_file_size(sh, &vsize) == 0 && osize == vsize) {
        same = same_bytes(sh, oh, vsize, buffer);
        if (sys_seek(sh, 0) != 0)
            read_err();
    }
    sys_close(oh);
    return same > 0;
}

// Merges one volume set, from srcname into the directory in destname.
static void merge_image()
{
    make_dest_name(); // a name too long ends the run before any file is touched
    int sh = open_volume();
    snl = static_cast<uint16_t>(strlen(srcname) - 1);
    sys_print("Destination file name: %s\n", destname);
    // Truncating the output must never destroy the volume we read from.
    if (sys_same_file(sh, destname) || output_is_volume(sh)) {
        sys_print("Error: output file is the first volume: %s\n", destname);
        sys_exit(1);
    }
    tbytes = 0;
    vcnt = 0;
    // The wrong disk, or a damaged one, must not wipe an existing image: the
    // output is created only once the first header has passed.
    next_header(sh);
    int dh = sys_create(destname);
    if (dh == -1) {
        sys_print("Error: cannot create %s\n", destname);
        sys_exit(1);
    }
    for (;;) {
        copy_payload(sh, dh);
        sys_close(sh);
        if (header.vcnt & LASTVOL)
            break;
        // No header can carry an index past 32767.
        if (vcnt == 0x7FFF) {
            sys_print("Error: too many volumes\n");
            sys_exit(1);
        }
        next_volume_name();
        vcnt++;
        sys_print("\nInsert disk with %s\nPress ENTER when ready...", srcname);
        get_line(buffer, 2);
        sh = open_volume();
        // A stepped name or a link can lead back to the output itself.
        if (sys_same_handle(sh, dh)) {
            sys_print("Error: volume is the output file: %s\n", srcname);
            sys_exit(1);
        }
        next_header(sh);
    }
    // The total is a promise that the image is on the disk: a write-back
    // failure shows only here.
    if (sys_sync(dh) != 0 || sys_close(dh) != 0)
        write_err();
    sys_print("\nTotal bytes = %llu\n\n", static_cast<unsigned long long>(tbytes));
}

int main(int argc, char **argv)
{
    sys_init();
    buffer = start_program("KOLDERN - Merge .STV volumes into .ST file");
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
