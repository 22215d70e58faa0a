// The in-memory host the fuzz targets run the programs on: files with an
// identity under names, a floppy drive whose disk changes at every disk
// prompt, the output on a fixed disk, faults on a schedule, and the printed
// text kept for the checks. What breaks a promise while it happens (a volume
// changed, the output read as a volume, a byte written that is not the
// image's, the image or a finished volume of the splitter written) ends the
// process at once through mem_violation. The merger's files are the nodes
// below; the splitter's, a world of its own (mem_split), further down.
#ifndef KOLDERN_PLATFORM_MEM_H
#define KOLDERN_PLATFORM_MEM_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The merge target draws its faults from the first FAULT_OPS; the split
// target from all: the room of a disk that cannot be told, a failed seek, a
// failed open for reading, a write that lands on the disk with one byte
// changed while the call reports success (a worn floppy), and a name that
// cannot be taken off its disk.
enum mem_fault_op {
    FAULT_READ,
    FAULT_WRITE,
    FAULT_SYNC,
    FAULT_CLOSE,
    FAULT_CREATE,
    FAULT_ALLOC,
    FAULT_OPS,
    FAULT_ROOM = FAULT_OPS,
    FAULT_SEEK,
    FAULT_OPEN,
    FAULT_FLIP,
    FAULT_REMOVE,
    FAULT_SPLIT_OPS
};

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
// Reads the n faults of a fuzz input, six bytes each, from p into
// mem_faults, their operations taken modulo ops; returns where the input
// goes on, or null when it ends before them.
const unsigned char *mem_read_faults(const unsigned char *p, const unsigned char *end, int n, int ops);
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

// The splitter's world, when mem_split is set. Disk 0 is the fixed disk,
// which holds the image; the disks that go into the drive are 1 on, and
// mem_drive is the one in it. A name under "a/" is on the disk in the
// drive, any other on the fixed disk; a leading "./" and a doubled "/" are
// spellings of the same name. Two names may lead to one file (a link); a
// symbolic link may lead to a file on another disk, and nothing is created
// or written through it.
// Each file keeps the bytes on its disk and the bytes the system's cache
// gives for it: a write lands in both, but FAULT_FLIP changes a byte on the
// disk only, and the cache keeps what was written until an uncached open of
// the file, synced and closed, drops it. So a read-back that the cache
// answers sees the bytes the program wrote, not the disk's.
//
// With mem_split_virtual the image is virtual, of any length: its byte at
// offset o is mem_split_byte(o). A file's bytes are then stored ones (the
// header) and a tail of the image's bytes, from where in the image they
// were read, with the bytes changed on their way to the disk kept apart, so
// that a volume of 4 GiB takes no memory. A virtual read fills the whole
// transfer, so the program's comparisons see every byte.
struct mem_bytes {
    std::vector<unsigned char> head; // stored bytes
    uint64_t tail_len = 0;           // then this many of the virtual image's
    uint64_t tail_base = 0;          // from this offset of it
    // Tail bytes changed: where in the file, and by what (exclusive or, never
    // 0), in the order they were changed, one entry for a place.
    std::vector<std::pair<uint64_t, unsigned char>> flips;
    uint64_t size() const
    {
        return head.size() + tail_len;
    }
    void clear()
    {
        head.clear();
        tail_len = tail_base = 0;
        flips.clear();
    }
    bool operator==(const mem_bytes &o) const
    {
        return head == o.head && tail_len == o.tail_len && (tail_len == 0 || tail_base == o.tail_base) &&
               flips == o.flips;
    }
    bool operator!=(const mem_bytes &o) const
    {
        return !(*this == o);
    }
};
extern bool mem_split_virtual;
unsigned char mem_split_byte(uint64_t o);
struct mem_file {
    int disk;
    bool dir;          // a directory: opens, has no size, cannot be created
    bool image;        // the image: only ever read
    bool guarded;      // a finished volume of the set: never replaced
    bool written;      // created by the program
    mem_bytes on_disk; // what the disk holds
    mem_bytes cache;   // what a read gives
    bool synced;       // a sync succeeded after the last write
    bool closed;       // its last write handle was closed without error
    int writers;       // write handles open on it
    bool room_told;    // sys_room was asked on one of its handles
    uint64_t room;     // and answered this
    uint64_t stamp;    // counts its changes
};
struct mem_entry {
    int disk;
    std::string name; // as the host spells it (mem_normal)
    int file;         // -1 once the name is removed
    bool symlink;     // a symbolic link to the file
};
extern bool mem_split;
extern std::vector<mem_file> mem_files;
extern std::vector<mem_entry> mem_entries;
extern std::vector<uint64_t> mem_disk_size; // what each disk holds when empty
extern std::vector<std::string> mem_dirs;   // the directories there are (mem_normal, no final "/")
extern int mem_drive;
extern uint64_t mem_file_limit; // what sys_file_limit says; no file grows past it
// How the run went: scheduled faults that fired; each failed create,
// write, sync or close of a file (a fault, a full disk, the file limit, a
// name that is a symbolic link), with where the transcript stood then; the
// names (mem_normal) the program asked to remove and that stayed.
enum { FAILED_CREATE, FAILED_WRITE, FAILED_SYNC, FAILED_CLOSE };
struct mem_failure {
    size_t at;
    int what;
    int file; // -1 for a create
};
extern int mem_faults_fired;
extern int mem_last_create; // the file the program created last, or -1
extern std::vector<mem_failure> mem_failures;
extern std::vector<std::string> mem_kept_names;
// The allocations the program made through the host, and the last one.
extern int mem_allocs;
extern const void *mem_alloc_ptr;
extern size_t mem_alloc_size;
// Called at every line read, before it reads (it may set mem_stdin), and
// after everything printed: the split target answers and checks there.
extern void (*mem_answer)();
extern void (*mem_printed)();

std::string mem_normal(const char *name);
int mem_disk_of(const std::string &normal); // the disk a name is on
int mem_find(const char *name);             // the file a name leads to, or -1
int mem_add_file(int disk, const char *name, const mem_bytes &bytes);
int mem_add_file(int disk, const char *name, const unsigned char *bytes, size_t n);
// Another name for a file; a symbolic link when symlink is set.
void mem_add_entry(int disk, const char *name, int file, bool symlink = false);
// The entry of a name, or -1.
int mem_find_entry(const char *name);
uint64_t mem_used(int disk); // bytes of the files on a disk

void mem_reset(); // a new run: no handles, no faults, nothing printed
[[noreturn]] void mem_violation(const char *what);

#endif
