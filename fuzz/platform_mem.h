// The in-memory host the fuzz targets run the program on: files with an
// identity under names, a floppy drive whose disk changes at every disk
// prompt, the output on a fixed disk, faults on a schedule, and the printed
// text kept for the checks. What breaks a promise while it happens (a volume
// changed, the output read as a volume, a byte written that is not the
// image's) ends the process at once through mem_violation.
#ifndef KOLDERN_PLATFORM_MEM_H
#define KOLDERN_PLATFORM_MEM_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

// A file: stored bytes (head), then tail_len bytes of the image from offset
// tail_base. A volume of the byte-exact target is all head; a volume of the
// virtual target is a 14-byte head and a tail; an output is all tail.
struct mem_node {
    const unsigned char *head;
    size_t head_len;
    uint64_t tail_len;
    uint64_t tail_base;
    bool volume;  // a volume of the set: must never change
    bool written; // created, truncated or written by the program
};

// Where a name leads. MEM_OUTPUT stands for whatever file the program
// created last: a later volume that is a link to the output.
enum { MEM_NONE = -1, MEM_OUTPUT = -2 };

enum {
    MEM_NODES = 4,    // 0: the output, 1: the first volume, 2: the later volume, 3: spare
    MEM_HANDLES = 8,  // 0-2 are the standard handles
    MEM_NAMECAP = 64, // the names the targets use are short
    MEM_FAULTS = 4
};

enum mem_fault_op { FAULT_READ, FAULT_WRITE, FAULT_SYNC, FAULT_CLOSE, FAULT_CREATE, FAULT_ALLOC, FAULT_OPS };

// The nth (from 1) call of op fails; a read or write moves part bytes
// first (at most the count asked for less one) and then reports the short
// count (shortfall) or -1.
struct mem_fault {
    int op;
    uint32_t nth;
    uint32_t part;
    bool shortfall;
};

extern mem_node mem_nodes[MEM_NODES];
// The fixed disk: the output's name, which file it leads to (MEM_NONE when
// the output does not exist yet).
extern char mem_out_name[MEM_NAMECAP];
extern int mem_out_entry;
// The disk in the drive: one file.
extern char mem_disk_name[MEM_NAMECAP];
extern int mem_disk_entry;
// Called at the nth disk prompt of an image (from 1) to change the disk in
// the drive, and with 0 at every source prompt: the user puts the first disk
// back for the next image.
extern void (*mem_insert_disk)(int n);

// The image the output must be a prefix of. The byte-exact target gives its
// bytes; the virtual one has mem_image_bytes null, its image byte at offset o
// is mem_virtual_byte(o), and only sample bytes are made and checked.
extern const unsigned char *mem_image_bytes;
extern uint64_t mem_image_len;
unsigned char mem_virtual_byte(uint64_t o);

extern mem_fault mem_faults[MEM_FAULTS];
extern int mem_nfaults;
extern bool mem_fatal_fault; // a fault fired that must end the run with status 1

extern const unsigned char *mem_stdin; // console input still to read
extern size_t mem_stdin_len;

// What the run did.
extern std::string mem_transcript; // everything printed
extern int mem_prompts;            // disk prompts answered, all images
extern int mem_creates;            // calls of sys_create that succeeded
// The promises are checked until this many totals have been printed (the
// images the fuzz target knows); the text typed after them is only run.
extern bool mem_checking;
extern int mem_checked_images;
// At each "Total bytes" while checking: how the output stood.
struct mem_total_state {
    uint64_t out_len; // bytes in the output file
    bool synced;      // a sync succeeded after the last write
    bool closed;      // the output's handle was closed without error
    bool fatal;       // a fatal fault had fired
    int creates;      // sys_create calls in this image
};
enum { MEM_IMAGES = 4 };
extern mem_total_state mem_totals[MEM_IMAGES];
extern int mem_ntotals;
// The first read of an image, its header's, failed by a fault: how many
// outputs had been created before that image began (-1: no such fault).
extern int mem_header_fault_creates;

extern jmp_buf mem_exit; // the program's ending jumps here with status + 1
// Past the checked images the host ends a run that has done this much, with
// this status: later images re-read the whole set each time.
enum { MEM_STOPPED = 99, MEM_MAX_PROMPTS = 70000 };
static const uint64_t MEM_MAX_VIRTUAL = 6ull << 30;

void mem_reset(); // a new run: no handles, no faults, nothing printed
[[noreturn]] void mem_violation(const char *what);

#endif
