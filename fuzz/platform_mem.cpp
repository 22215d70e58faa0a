// An in-memory host for fuzzing (platform_mem.h): the program's ending
// returns to the fuzz target instead of ending the process.
#include "platform_mem.h"

#include "../src/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

mem_node mem_nodes[MEM_NODES];
char mem_out_name[MEM_NAMECAP];
int mem_out_entry;
char mem_disk_name[MEM_NAMECAP];
int mem_disk_entry;
void (*mem_insert_disk)(int n);
const unsigned char *mem_image_bytes;
uint64_t mem_image_len;
mem_fault mem_faults[MEM_FAULTS];
int mem_nfaults;
bool mem_fatal_fault;
const unsigned char *mem_stdin;
size_t mem_stdin_len;
std::string mem_transcript;
int mem_prompts;
int mem_creates;
bool mem_checking;
int mem_checked_images;
mem_total_state mem_totals[MEM_IMAGES];
int mem_ntotals;
int mem_header_fault_creates;
jmp_buf mem_exit;

static struct {
    bool used;
    bool write; // opened by sys_create
    int node;
    uint64_t pos;
} handles[MEM_HANDLES];
static uint32_t calls[FAULT_OPS];
static int out_node;         // the file sys_create opened last, or MEM_NONE
static bool out_synced;      // a sync of it succeeded after its last write
static bool out_closed;      // its write handle was closed without error
static size_t prompt_at;     // the length of the transcript at the last prompt
static int image_disk;       // the disk of the current image in the drive
static int image_creates;    // mem_creates when the current image began
static uint32_t image_read;  // the number of the current image's first read
static uint64_t image_bytes; // image bytes read, all images

void mem_reset()
{
    memset(handles, 0, sizeof handles);
    memset(calls, 0, sizeof calls);
    memset(mem_nodes, 0, sizeof mem_nodes);
    mem_out_name[0] = mem_disk_name[0] = 0;
    mem_out_entry = mem_disk_entry = MEM_NONE;
    mem_insert_disk = nullptr;
    mem_image_bytes = nullptr;
    mem_image_len = 0;
    mem_nfaults = 0;
    mem_fatal_fault = false;
    mem_transcript.clear();
    mem_prompts = 0;
    mem_creates = 0;
    mem_checking = true;
    mem_checked_images = 1;
    mem_ntotals = 0;
    mem_header_fault_creates = -1;
    out_node = MEM_NONE;
    out_synced = out_closed = false;
    prompt_at = 0;
    image_disk = 0;
    image_creates = 0;
    image_read = 1;
    image_bytes = 0;
}

// Unchecked images can go on for ever on a set of many disks or gigabytes.
static void limit()
{
    if (!mem_checking && (mem_prompts > MEM_MAX_PROMPTS || image_bytes > MEM_MAX_VIRTUAL))
        longjmp(mem_exit, MEM_STOPPED + 1);
}

void mem_violation(const char *what)
{
    fprintf(stderr, "broken promise: %s\ntranscript:\n%s\n", what, mem_transcript.c_str());
    abort();
}

unsigned char mem_virtual_byte(uint64_t o)
{
    return static_cast<unsigned char>((o * 0x9E3779B97F4A7C15u) >> 56);
}

// The fault planned for this call of op, if any; counts the call.
static const mem_fault *fault_now(int op)
{
    uint32_t n = ++calls[op];
    for (int i = 0; i < mem_nfaults; i++)
        if (mem_faults[i].op == op && mem_faults[i].nth == n)
            return &mem_faults[i];
    return nullptr;
}

static void fatal_fault()
{
    if (mem_checking)
        mem_fatal_fault = true;
}

// The virtual image is made and checked only at a few places of each
// transfer: its first and last byte and every 4096th byte of the image, so
// that gigabytes pass in a moment. A write cut short by a fault is checked
// without its last byte, which the read did not make.
template <class F> static void for_samples(uint64_t o, unsigned n, bool whole, F f)
{
    if (n == 0)
        return;
    f(0u);
    for (uint64_t i = (4096 - o % 4096) % 4096; i < n; i += 4096)
        f(static_cast<unsigned>(i));
    if (whole)
        f(n - 1);
}

static void fill_image(unsigned char *p, uint64_t o, unsigned n)
{
    if (mem_image_bytes) {
        for (unsigned i = 0; i < n; i++)
            p[i] = o + i < mem_image_len ? mem_image_bytes[o + i] : 0;
    } else {
        for_samples(o, n, true, [&](unsigned i) { p[i] = mem_virtual_byte(o + i); });
    }
}

static bool is_image(const unsigned char *p, uint64_t o, unsigned n, bool whole)
{
    if (o > mem_image_len || n > mem_image_len - o)
        return false;
    if (mem_image_bytes)
        return memcmp(p, mem_image_bytes + o, n) == 0;
    bool same = true;
    for_samples(o, n, whole, [&](unsigned i) { same = same && p[i] == mem_virtual_byte(o + i); });
    return same;
}

// The file a name leads to: the disk in the drive first, then the fixed disk.
static int lookup(const char *name)
{
    int e = MEM_NONE;
    if (mem_disk_name[0] && strcmp(name, mem_disk_name) == 0)
        e = mem_disk_entry;
    else if (mem_out_name[0] && strcmp(name, mem_out_name) == 0)
        e = mem_out_entry;
    return e == MEM_OUTPUT ? out_node : e;
}

static int new_handle(int node, bool write)
{
    for (int h = 3; h < MEM_HANDLES; h++)
        if (!handles[h].used) {
            handles[h].used = true;
            handles[h].write = write;
            handles[h].node = node;
            handles[h].pos = 0;
            return h;
        }
    return -1;
}

static bool valid(int h)
{
    return h >= 0 && h < MEM_HANDLES && handles[h].used;
}

static bool open_for_writing(int node)
{
    for (int h = 3; h < MEM_HANDLES; h++)
        if (handles[h].used && handles[h].write && handles[h].node == node)
            return true;
    return false;
}

void sys_init()
{
}

int sys_open(const char *name)
{
    int node = lookup(name);
    return node == MEM_NONE ? -1 : new_handle(node, false);
}

int sys_create(const char *name)
{
    if (fault_now(FAULT_CREATE)) {
        fatal_fault();
        return -1;
    }
    if (mem_checking && strcmp(name, mem_out_name) != 0)
        mem_violation("the output created under another name");
    int node = lookup(name);
    if (node == MEM_NONE) {
        // A new file on the fixed disk, or the spare one for a name the
        // later images of a prompted run make up.
        node = strcmp(name, mem_out_name) == 0 ? 0 : 3;
        if (node == 0)
            mem_out_entry = 0;
    }
    int h = new_handle(node, true);
    if (h == -1)
        return -1;
    mem_node &f = mem_nodes[node];
    if (mem_checking && f.volume)
        mem_violation("a volume truncated as the output");
    f.head = nullptr;
    f.head_len = 0;
    f.tail_len = 0;
    f.tail_base = 0;
    f.written = true;
    mem_creates++;
    out_node = node;
    out_synced = out_closed = false;
    return h;
}

long sys_read(int h, void *buf, unsigned n)
{
    if (!valid(h) || handles[h].write)
        return -1;
    const mem_fault *fault = fault_now(FAULT_READ);
    mem_node &f = mem_nodes[handles[h].node];
    if (mem_checking && open_for_writing(handles[h].node))
        mem_violation("a volume read from the output");
    uint64_t size = f.head_len + f.tail_len, pos = handles[h].pos;
    unsigned k = static_cast<unsigned>(std::min<uint64_t>(n, pos < size ? size - pos : 0));
    if (fault) {
        fatal_fault();
        k = std::min(k, n ? std::min(fault->part, n - 1) : 0);
        if (mem_checking && calls[FAULT_READ] == image_read)
            mem_header_fault_creates = image_creates;
    }
    unsigned char *p = static_cast<unsigned char *>(buf);
    for (unsigned done = 0; done < k;) {
        uint64_t at = pos + done;
        if (at < f.head_len) {
            unsigned m = static_cast<unsigned>(std::min<uint64_t>(k - done, f.head_len - at));
            memcpy(p + done, f.head + at, m);
            done += m;
        } else {
            fill_image(p + done, f.tail_base + (at - f.head_len), k - done);
            image_bytes += k - done;
            done = k;
        }
    }
    limit();
    handles[h].pos += k;
    return fault && !fault->shortfall ? -1 : static_cast<long>(k);
}

long sys_write(int h, const void *buf, unsigned n)
{
    if (!valid(h) || !handles[h].write)
        return -1;
    const mem_fault *fault = fault_now(FAULT_WRITE);
    unsigned k = n;
    if (fault) {
        fatal_fault();
        k = n ? std::min(fault->part, n - 1) : 0;
    }
    mem_node &f = mem_nodes[handles[h].node];
    if (mem_checking && !is_image(static_cast<const unsigned char *>(buf), f.tail_len, k, !fault))
        mem_violation("the output is not a prefix of the image");
    f.tail_len += k;
    handles[h].pos += k;
    if (handles[h].node == out_node)
        out_synced = false;
    return fault && !fault->shortfall ? -1 : static_cast<long>(k);
}

int sys_close(int h)
{
    if (!valid(h))
        return -1;
    bool failed = fault_now(FAULT_CLOSE) != nullptr;
    handles[h].used = false;
    if (handles[h].write && handles[h].node == out_node) {
        if (failed)
            fatal_fault();
        out_closed = !failed;
    }
    return failed ? -1 : 0;
}

int sys_sync(int h)
{
    if (!valid(h))
        return -1;
    if (fault_now(FAULT_SYNC)) {
        if (handles[h].write)
            fatal_fault();
        return -1;
    }
    if (handles[h].write && handles[h].node == out_node)
        out_synced = true;
    return 0;
}

int sys_same_file(int h, const char *name)
{
    return valid(h) && lookup(name) == handles[h].node;
}

int sys_same_handle(int a, int b)
{
    return valid(a) && valid(b) && handles[a].node == handles[b].node;
}

// The program allocates its disk buffer through here (its malloc is renamed
// for the fuzz builds), so that the allocation can fail too.
extern "C" void *mem_malloc(size_t n)
{
    if (fault_now(FAULT_ALLOC)) {
        fatal_fault();
        return nullptr;
    }
    return malloc(n);
}

void sys_print(const char *fmt, ...)
{
    char text[2 * 4096 + 64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    mem_transcript += text;
    // The total promises that the image is on the disk: how things stand
    // now is what it promises.
    if (mem_checking && strstr(text, "Total bytes = ")) {
        mem_total_state &s = mem_totals[mem_ntotals++];
        s.out_len = out_node == MEM_NONE ? 0 : mem_nodes[out_node].tail_len;
        s.synced = out_synced;
        s.closed = out_closed && out_node != MEM_NONE && !open_for_writing(out_node);
        s.fatal = mem_fatal_fault;
        s.creates = mem_creates - image_creates;
        mem_checking = mem_ntotals < mem_checked_images;
    }
}

void get_line(char *buf, int cap)
{
    // At a disk prompt the user changes the disk, then presses ENTER; at a
    // source prompt a new image begins, from the first disk.
    static const char disk[] = "Press ENTER when ready...", source[] = "Source file: ";
    size_t t = mem_transcript.size(), dl = sizeof disk - 1, sl = sizeof source - 1;
    if (t != prompt_at && t >= dl && mem_transcript.compare(t - dl, dl, disk) == 0) {
        prompt_at = t;
        mem_prompts++;
        limit();
        if (mem_insert_disk)
            mem_insert_disk(++image_disk);
    } else if (t != prompt_at && t >= sl && mem_transcript.compare(t - sl, sl, source) == 0) {
        prompt_at = t;
        image_disk = 0;
        image_creates = mem_creates;
        image_read = calls[FAULT_READ] + 1;
        if (mem_insert_disk)
            mem_insert_disk(0);
    }
    if (mem_stdin_len == 0)
        return;
    int n = 0;
    while (n < cap - 1 && mem_stdin_len > 0) {
        char c = static_cast<char>(*mem_stdin++);
        mem_stdin_len--;
        buf[n++] = c;
        if (c == '\n')
            break;
    }
    buf[n] = 0;
}

void sys_exit(int status)
{
    longjmp(mem_exit, status + 1);
}
