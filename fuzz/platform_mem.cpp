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
bool mem_split;
bool mem_split_virtual;
std::vector<mem_file> mem_files;
std::vector<mem_entry> mem_entries;
std::vector<uint64_t> mem_disk_size;
std::vector<std::string> mem_dirs;
int mem_drive;
uint64_t mem_file_limit;
int mem_faults_fired;
int mem_last_create;
std::vector<mem_failure> mem_failures;
std::vector<std::string> mem_kept_names;
int mem_allocs;
const void *mem_alloc_ptr;
size_t mem_alloc_size;
void (*mem_answer)();
void (*mem_printed)();

static struct {
    bool used;
    bool write; // opened by sys_create
    int node;   // the splitter's: the file
    uint64_t pos;
} handles[MEM_HANDLES];
static uint32_t calls[FAULT_SPLIT_OPS];
static int out_node;         // the file sys_create opened last, or MEM_NONE
static bool out_synced;      // a sync of it succeeded after its last write
static bool out_closed;      // its write handle was closed without error
static size_t prompt_at;     // the length of the transcript at the last prompt
static int image_disk;       // the disk of the current image in the drive
static int image_creates;    // mem_creates when the current image began
static uint32_t image_read;  // the number of the current image's first read
static uint64_t image_bytes; // image bytes read, all images
// The splitter's: a set has up to 32768 volumes, so the entries and the
// bytes used are kept by disk.
static std::vector<std::vector<int>> disk_entries;
static std::vector<uint64_t> disk_used;
// The virtual image's bytes last read, and where they were read into: a
// write of them continues a volume's tail.
static const void *vread_buf;
static uint64_t vread_at;
static unsigned vread_len;

const unsigned char *mem_read_faults(const unsigned char *p, const unsigned char *end, int n, int ops)
{
    mem_nfaults = n;
    for (int i = 0; i < n; i++) {
        if (end - p < 6)
            return nullptr;
        mem_fault &f = mem_faults[i];
        f.op = (p[0] & 0x7F) % ops;
        f.shortfall = p[0] & 0x80;
        f.nth = (p[1] | p[2] << 8 | p[3] << 16) + 1;
        f.part = p[4] | p[5] << 8;
        p += 6;
    }
    return p;
}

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
    mem_split = false;
    mem_split_virtual = false;
    vread_buf = nullptr;
    vread_at = 0;
    vread_len = 0;
    mem_files.clear();
    mem_entries.clear();
    mem_disk_size.clear();
    mem_dirs.clear();
    disk_entries.clear();
    disk_used.clear();
    mem_drive = 1;
    mem_file_limit = UINT64_MAX >> 1;
    mem_faults_fired = 0;
    mem_last_create = -1;
    mem_failures.clear();
    mem_kept_names.clear();
    mem_allocs = 0;
    mem_alloc_ptr = nullptr;
    mem_alloc_size = 0;
    mem_answer = nullptr;
    mem_printed = nullptr;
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
        if (mem_faults[i].op == op && mem_faults[i].nth == n) {
            mem_faults_fired++;
            return &mem_faults[i];
        }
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

// The splitter's world (platform_mem.h).

static void grow_disks(int disk)
{
    if (disk_entries.size() <= static_cast<size_t>(disk)) {
        disk_entries.resize(disk + 1);
        disk_used.resize(disk + 1);
    }
}

std::string mem_normal(const char *name)
{
    std::string s;
    for (const char *p = name; *p; p++)
        if (!(*p == '/' && !s.empty() && s.back() == '/'))
            s += *p;
    while (s.compare(0, 2, "./") == 0)
        s.erase(0, 2);
    return s;
}

int mem_disk_of(const std::string &normal)
{
    return normal.compare(0, 2, "a/") == 0 ? mem_drive : 0;
}

int mem_find_entry(const char *name)
{
    std::string n = mem_normal(name);
    int d = mem_disk_of(n);
    grow_disks(d);
    for (int i : disk_entries[d])
        if (mem_entries[i].name == n)
            return i;
    return -1;
}

int mem_find(const char *name)
{
    int e = mem_find_entry(name);
    return e == -1 ? -1 : mem_entries[e].file;
}

void mem_add_entry(int disk, const char *name, int file, bool symlink)
{
    grow_disks(disk);
    disk_entries[disk].push_back(static_cast<int>(mem_entries.size()));
    mem_entries.push_back(mem_entry{disk, mem_normal(name), file, symlink});
}

int mem_add_file(int disk, const char *name, const mem_bytes &bytes)
{
    mem_file f{};
    f.disk = disk;
    f.on_disk = bytes;
    f.cache = f.on_disk;
    f.synced = f.closed = true;
    mem_files.push_back(f);
    int id = static_cast<int>(mem_files.size() - 1);
    mem_add_entry(disk, name, id);
    disk_used[disk] += bytes.size();
    return id;
}

int mem_add_file(int disk, const char *name, const unsigned char *bytes, size_t n)
{
    mem_bytes b;
    b.head.assign(bytes, bytes + n);
    return mem_add_file(disk, name, b);
}

unsigned char mem_split_byte(uint64_t o)
{
    return o % 4096 == 0 ? mem_virtual_byte(o) : 0;
}

// n bytes of a file's from pos, as they read.
static void read_bytes(const mem_bytes &b, uint64_t pos, unsigned n, unsigned char *out)
{
    uint64_t hl = b.head.size();
    unsigned m = pos < hl ? static_cast<unsigned>(std::min<uint64_t>(n, hl - pos)) : 0;
    if (m)
        memcpy(out, b.head.data() + pos, m);
    if (m == n)
        return;
    uint64_t from = pos + m, to = pos + n, at = b.tail_base + (from - hl);
    memset(out + m, 0, n - m);
    for (uint64_t o = (4096 - at % 4096) % 4096; o < to - from; o += 4096)
        out[m + o] = mem_virtual_byte(at + o);
    for (const auto &fl : b.flips)
        if (fl.first >= from && fl.first < to)
            out[fl.first - pos] ^= fl.second;
}

// A tail byte changed on its way to the disk.
static void flip_tail(mem_bytes &b, uint64_t where, unsigned char by)
{
    for (size_t i = 0; i < b.flips.size(); i++)
        if (b.flips[i].first == where) {
            b.flips[i].second ^= by;
            if (b.flips[i].second == 0)
                b.flips.erase(b.flips.begin() + static_cast<long>(i));
            return;
        }
    b.flips.emplace_back(where, by);
}

uint64_t mem_used(int disk)
{
    grow_disks(disk);
    return disk_used[disk];
}

// Everything the splitter reads or writes past a header passes through its
// one disk buffer.
static void check_transfer(const void *buf, unsigned n)
{
    const char *p = static_cast<const char *>(buf), *b = static_cast<const char *>(mem_alloc_ptr);
    if (n > 14 && (!b || p < b || p + n > b + mem_alloc_size))
        mem_violation("a transfer of more than a header outside the disk buffer");
}

static void write_failed(int what, int file)
{
    mem_failures.push_back(mem_failure{mem_transcript.size(), what, file});
}

// The opens for reading: the plain one, the one that never waits and the
// uncached one. The splitter opens a file that is not the image without
// waiting only to look whether it is a volume it must not replace; the host
// layer tells such a file that cannot be opened from one that is not there
// by nothing, so failed opens there are not scheduled (CONTRIBUTING.md,
// Fuzzing). Its reads may fail: the program then keeps the file.
enum { OPEN_PLAIN, OPEN_NOWAIT, OPEN_UNCACHED };
static int split_open(const char *name, int how)
{
    int id = mem_find(name);
    bool look = how == OPEN_NOWAIT && (id == -1 || !mem_files[id].image);
    if ((!look && fault_now(FAULT_OPEN)) || id == -1)
        return -1;
    mem_file &f = mem_files[id];
    // What the device holds replaces the cache of a clean file; dirty pages
    // stay.
    if (how == OPEN_UNCACHED && f.synced && f.writers == 0)
        f.cache = f.on_disk;
    return new_handle(id, false);
}

static int split_create(const char *name)
{
    if (fault_now(FAULT_CREATE)) {
        write_failed(FAILED_CREATE, -1);
        return -1;
    }
    std::string n = mem_normal(name);
    int d = mem_disk_of(n);
    size_t slash = n.rfind('/');
    if (std::find(mem_dirs.begin(), mem_dirs.end(), slash == std::string::npos ? "" : n.substr(0, slash)) ==
        mem_dirs.end()) {
        write_failed(FAILED_CREATE, -1);
        return -1; // no such directory
    }
    int e = mem_find_entry(name);
    if (e != -1 && mem_entries[e].symlink) {
        write_failed(FAILED_CREATE, -1);
        return -1; // never written through
    }
    int id = e == -1 ? -1 : mem_entries[e].file;
    if (id == -1) {
        mem_file f{};
        f.disk = d;
        mem_files.push_back(f);
        id = static_cast<int>(mem_files.size() - 1);
        mem_add_entry(d, name, id);
    }
    mem_file &f = mem_files[id];
    if (f.dir) {
        write_failed(FAILED_CREATE, -1);
        return -1;
    }
    if (f.image)
        mem_violation("the image opened for writing");
    if (f.guarded)
        mem_violation("a volume replaced a volume written earlier in the run");
    int h = new_handle(id, true);
    if (h == -1) {
        write_failed(FAILED_CREATE, -1);
        return -1;
    }
    disk_used[f.disk] -= f.on_disk.size();
    f.on_disk.clear();
    f.cache.clear();
    f.written = true;
    f.synced = f.closed = false;
    f.room_told = false;
    f.stamp++;
    f.writers++;
    mem_creates++;
    mem_last_create = id;
    return h;
}

static long split_read(int h, void *buf, unsigned n)
{
    if (!valid(h) || handles[h].write)
        return -1;
    const mem_fault *fault = fault_now(FAULT_READ);
    check_transfer(buf, n);
    const mem_file &f = mem_files[handles[h].node];
    if (f.dir)
        return -1;
    uint64_t pos = handles[h].pos, size = f.cache.size();
    unsigned k = static_cast<unsigned>(std::min<uint64_t>(n, pos < size ? size - pos : 0));
    if (fault)
        k = std::min(k, n ? std::min(fault->part, n - 1) : 0);
    if (k)
        read_bytes(f.cache, pos, k, static_cast<unsigned char *>(buf));
    if (f.image && mem_split_virtual) {
        vread_buf = buf;
        vread_at = pos;
        vread_len = k;
    }
    handles[h].pos += k;
    return fault && !fault->shortfall ? -1 : static_cast<long>(k);
}

static long split_write(int h, const void *buf, unsigned n)
{
    if (!valid(h) || !handles[h].write)
        return -1;
    const mem_fault *fault = fault_now(FAULT_WRITE), *flip = fault_now(FAULT_FLIP);
    check_transfer(buf, n);
    mem_file &f = mem_files[handles[h].node];
    if (f.image || f.guarded)
        mem_violation("the image or a finished volume written");
    // A full disk or the file limit takes what fits.
    uint64_t pos = handles[h].pos, size = f.on_disk.size(), used = mem_used(f.disk);
    uint64_t cap = mem_disk_size[f.disk] > used ? mem_disk_size[f.disk] - used : 0;
    uint64_t end = std::min(pos + n, std::min(size + cap, mem_file_limit));
    unsigned k = end > pos ? static_cast<unsigned>(end - pos) : 0;
    if (fault)
        k = std::min(k, n ? std::min(fault->part, n - 1) : 0);
    if (k < n)
        write_failed(FAILED_WRITE, handles[h].node);
    if (k && mem_split_virtual && buf == vread_buf && n <= vread_len) {
        // The image's bytes just read: they continue the tail.
        const unsigned char *b = static_cast<const unsigned char *>(buf);
        if (pos != size || (f.on_disk.tail_len && f.on_disk.tail_base + f.on_disk.tail_len != vread_at))
            mem_violation("the image's bytes written out of their order");
        for (unsigned i = (4096 - vread_at % 4096) % 4096; i < k; i += 4096)
            if (b[i] != mem_split_byte(vread_at + i))
                mem_violation("a byte written that is not the image's");
        if (b[0] != mem_split_byte(vread_at) || b[k - 1] != mem_split_byte(vread_at + k - 1))
            mem_violation("a byte written that is not the image's");
        for (mem_bytes *c : {&f.on_disk, &f.cache}) {
            if (c->tail_len == 0)
                c->tail_base = vread_at;
            c->tail_len += k;
        }
        vread_buf = nullptr;
        disk_used[f.disk] += k;
        if (flip)
            flip_tail(f.on_disk, pos + flip->part % k, static_cast<unsigned char>(flip->part >> 8 | 1));
        f.synced = false;
        f.stamp++;
    } else if (k) {
        if (f.on_disk.tail_len)
            mem_violation("bytes that are not the image's after its bytes in a volume");
        if (f.on_disk.size() < pos + k) {
            disk_used[f.disk] += pos + k - f.on_disk.size();
            f.on_disk.head.resize(pos + k);
            f.cache.head.resize(pos + k);
        }
        memcpy(f.on_disk.head.data() + pos, buf, k);
        memcpy(f.cache.head.data() + pos, buf, k);
        if (flip)
            f.on_disk.head[pos + flip->part % k] ^= static_cast<unsigned char>(flip->part >> 8 | 1);
        f.synced = false;
        f.stamp++;
    }
    handles[h].pos += k;
    return fault && !fault->shortfall ? -1 : static_cast<long>(k);
}

int sys_open_nowait(const char *name)
{
    return mem_split ? split_open(name, OPEN_NOWAIT) : sys_open(name);
}

int sys_create_nowait(const char *name)
{
    return mem_split ? split_create(name) : sys_create(name);
}

int sys_open_uncached(const char *name)
{
    return mem_split ? split_open(name, OPEN_UNCACHED) : sys_open(name);
}

int sys_file_size(int h, uint64_t *size)
{
    if (!valid(h))
        return -1;
    if (!mem_split) {
        const mem_node &f = mem_nodes[handles[h].node];
        *size = f.head_len + f.tail_len;
        return 0;
    }
    const mem_file &f = mem_files[handles[h].node];
    if (f.dir)
        return -1;
    *size = f.cache.size();
    return 0;
}

// A name taken off its disk; the file goes with its last name.
int sys_remove(const char *name)
{
    if (!mem_split)
        return -1;
    std::string n = mem_normal(name);
    int d = mem_disk_of(n);
    grow_disks(d);
    std::vector<int> &names = disk_entries[d];
    for (size_t i = 0; i < names.size(); i++) {
        mem_entry &e = mem_entries[names[i]];
        if (e.name != n)
            continue;
        mem_file &f = mem_files[e.file];
        if (!e.symlink && (f.image || f.guarded))
            mem_violation("the image or a finished volume removed");
        if (fault_now(FAULT_REMOVE) || (!e.symlink && f.dir)) {
            mem_kept_names.push_back(n);
            return -1;
        }
        int file = e.file;
        bool link = e.symlink;
        e.file = -1; // an entry no longer
        names.erase(names.begin() + static_cast<long>(i));
        bool named = link;
        for (int j : names)
            named = named || (mem_entries[j].file == file && !mem_entries[j].symlink);
        if (!named) {
            disk_used[f.disk] -= f.on_disk.size();
            f.on_disk.clear();
            f.cache.clear();
            f.stamp++;
        }
        return 0;
    }
    mem_kept_names.push_back(n); // nothing of that name: the file is not gone
    return -1;
}

// A file's changes, counted; the target changes the image behind the
// program's back by changing its bytes and this count.
int sys_file_stamp(int h, uint64_t *stamp)
{
    if (!valid(h) || !mem_split)
        return -1;
    *stamp = mem_files[handles[h].node].stamp;
    return 0;
}

int sys_seek(int h, uint64_t pos)
{
    if (!valid(h) || fault_now(FAULT_SEEK))
        return -1;
    handles[h].pos = pos;
    return 0;
}

int sys_room(int h, uint64_t *room, uint64_t)
{
    if (!valid(h) || !mem_split || fault_now(FAULT_ROOM))
        return -1;
    mem_file &f = mem_files[handles[h].node];
    uint64_t used = mem_used(f.disk);
    *room = mem_disk_size[f.disk] > used ? mem_disk_size[f.disk] - used : 0;
    f.room_told = true;
    f.room = *room;
    return 0;
}

uint64_t sys_file_limit()
{
    return mem_file_limit;
}

int sys_is_dir(const char *name)
{
    std::string n = mem_normal(name);
    while (!n.empty() && n.back() == '/')
        n.pop_back();
    if (n == ".")
        n.clear();
    return std::find(mem_dirs.begin(), mem_dirs.end(), n) != mem_dirs.end();
}

void sys_verify_writes()
{
}

void sys_init()
{
}

int sys_open(const char *name)
{
    if (mem_split)
        return split_open(name, OPEN_PLAIN);
    int node = lookup(name);
    return node == MEM_NONE ? -1 : new_handle(node, false);
}

int sys_create(const char *name)
{
    if (mem_split)
        return split_create(name);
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
    if (mem_split)
        return split_read(h, buf, n);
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
    if (mem_split)
        return split_write(h, buf, n);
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
    if (mem_split) {
        if (handles[h].write) {
            mem_file &f = mem_files[handles[h].node];
            f.writers--;
            f.closed = !failed;
            if (failed)
                write_failed(FAILED_CLOSE, handles[h].node);
        }
        return failed ? -1 : 0;
    }
    if (handles[h].write && handles[h].node == out_node) {
        if (failed)
            fatal_fault();
        out_closed = !failed;
    }
    return failed ? -1 : 0;
}

unsigned sys_transfer_size(uint64_t at, unsigned n)
{
    // Cut at 2 KiB boundaries, as the TOS host cuts them, so that the
    // copies and the read-back are tried with transfers that end apart.
    uint32_t cut = static_cast<uint32_t>(at + n) & 2047u;
    return cut < n ? n - cut : n;
}

int sys_sync(int h)
{
    if (!valid(h))
        return -1;
    if (fault_now(FAULT_SYNC)) {
        if (handles[h].write)
            fatal_fault();
        if (mem_split && handles[h].write)
            write_failed(FAILED_SYNC, handles[h].node);
        return -1;
    }
    if (mem_split) {
        if (handles[h].write)
            mem_files[handles[h].node].synced = true;
        return 0;
    }
    if (handles[h].write && handles[h].node == out_node)
        out_synced = true;
    return 0;
}

int sys_same_file(int h, const char *name)
{
    if (mem_split)
        return valid(h) && mem_find(name) == handles[h].node;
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
    if (mem_split && (mem_allocs > 0 || n > 32000))
        mem_violation("memory past the one disk buffer of 32000 bytes");
    mem_allocs++;
    mem_alloc_ptr = malloc(n);
    mem_alloc_size = n;
    return const_cast<void *>(mem_alloc_ptr);
}

void sys_print(const char *fmt, ...)
{
    char text[2 * 4096 + 64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    mem_transcript += text;
    if (mem_printed)
        mem_printed();
    // The total promises that the image is on the disk: how things stand
    // now is what it promises.
    if (!mem_split && mem_checking && strstr(text, "Total bytes = ")) {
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
    if (mem_answer)
        mem_answer();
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
