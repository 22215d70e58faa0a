// The fuzz targets: one input becomes a volume set on a chain of disks, the
// names and console input, the state of the output and a fault schedule;
// the real merge code runs on the in-memory host (platform_mem.h), and what
// the program promises is checked after every run, failed runs included.
//
// Two targets are built from this file. fuzz_merge keeps every byte: the
// volumes come from the input and the output is checked byte for byte.
// fuzz_merge_virtual (KOLDERN_FUZZ_VIRTUAL) has volumes of up to 2^32 - 1
// payload bytes made from their offset in the image and checks samples of
// them, so that full chunks, the 2^32 wrap of the continuation point and
// totals past 4 GiB are reached.
//
// Input, both targets:
//   byte 0   bits 0-1: how the program is started (0: both names as
//            arguments; 1: the first volume only, the target types the
//            destination; 2: no arguments, the target types the names of
//            1-4 images of the set and ENTER at each disk prompt, and each
//            image is checked; 3: no arguments, all typing is the input's and
//            nothing is checked but the exit status and memory);
//            bits 2-3: the first volume's name, bits 4-5: the destination
//            (the tables below); bits 6-7: the output file before the run
//            (absent, there with known bytes, the first volume itself, there
//            and empty)
//   byte 1   bits 0-1: the number of faults (0-3); bits 2-3: the images of
//            start 2, less one. Then 6 bytes for each fault: the operation
//            (low bits; bit 7: a short count rather than -1), the call it
//            hits (24 bits, 0 for the first call, so that zeros find the few
//            syncs, closes and creates), the bytes moved first (16 bits)
//   byte     the length L of the console input, then its L bytes, typed
//            after what the target types itself
//   then one volume after another to the end of the input: a control byte
//   and a size (16 bits here, followed by that many bytes; 32 bits in the
//   virtual target, a payload length). Control:
//     bit 0    raw: the bytes are the whole file (virtual: 14 bytes of the
//              input are the header, and its length the payload's)
//     bit 1    the header's length is off by -2, -1, +1, +2 (bits 6-7); in
//              the virtual target the file is short instead (bits 6-7: by
//              half, by 1, by 32000, by 32001 bytes)
//     bit 2    the last-volume flag is the other way round
//     bit 3    a bad continuation point
//     bits 4-5 where the volume is: 0 on its disk under its name; 1 that
//              file is the output itself (a link; on the first disk, the
//              output is the first volume); 2 under another name; 3 a run of
//              empty volumes, as many as the size says (the virtual target:
//              its low 16 bits), one per disk
#include "platform_mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef KOLDERN_FUZZ_VIRTUAL
#define KOLDERN_FUZZ_VIRTUAL 0
#endif

int koldern_main(int argc, char **argv);
extern char *buffer;

static const bool virt = KOLDERN_FUZZ_VIRTUAL;
// Virtual payload bytes per input, shared by the images of a prompted run:
// past 4 GiB in one image, yet every input runs in a fraction of a second.
static const uint64_t VIRTUAL_BUDGET = 5ull << 30;

static const char *const srcnames[] = {"F.STV", "F.ST", "out/F.ST", "d/F.x.ST0"};
static const char *const destnames[] = {"out", "", "out/", "."};
enum { OUT_ABSENT, OUT_THERE, OUT_IS_FIRST, OUT_EMPTY };
static const unsigned char old_bytes[] = "an image that was there before";

struct volume {
    unsigned ctl;
    uint32_t size;              // bytes (stored) or payload length (virtual)
    const unsigned char *bytes; // the stored bytes, or the raw header
    int first, count;           // its disks
    uint32_t cont;              // its continuation point when well-formed
    uint64_t base;              // the image offset of its payload
    uint64_t room;              // virtual: payload bytes its file may have
};
static std::vector<volume> vols;
static int ndisks;
static char name0[MEM_NAMECAP];

static uint32_t get32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> 8 * i);
}

// The names the program must use, made here from the rules, not by its code.
static void step_name(char *name)
{
    size_t n = strlen(name);
    unsigned char c = static_cast<unsigned char>(name[n - 1] + 1);
    name[n - 1] = static_cast<char>(c > '9' ? '0' : c);
}

static void output_name(char *out, const char *src, const char *dir)
{
    const char *b = strrchr(src, '/');
    b = b ? b + 1 : src;
    size_t dl = strlen(dir);
    snprintf(out, MEM_NAMECAP, "%s%s%.*s.ST", dir, dl && dir[dl - 1] != '/' ? "/" : "",
             static_cast<int>(strcspn(b, ".")), b);
}

static int disk_name_k; // the disk whose name is in disk_name
static char disk_name[MEM_NAMECAP];
static size_t vol_at; // the volume of the disk last looked up

// Puts disk k in the drive: its file, under its name, in node 1 (the first
// disk) or 2.
static void insert_disk(int k)
{
    mem_disk_name[0] = 0;
    mem_disk_entry = MEM_NONE;
    if (k >= ndisks)
        return; // an empty drive
    if (k < disk_name_k) {
        disk_name_k = 0;
        snprintf(disk_name, sizeof disk_name, "%s", name0);
    }
    while (disk_name_k < k) {
        step_name(disk_name);
        disk_name_k++;
    }
    if (vol_at >= vols.size() || k < vols[vol_at].first)
        vol_at = 0;
    while (k >= vols[vol_at].first + vols[vol_at].count)
        vol_at++;
    const volume &v = vols[vol_at];
    unsigned place = v.ctl >> 4 & 3;
    snprintf(mem_disk_name, MEM_NAMECAP, "%s%s", disk_name, place == 2 ? "x" : "");
    int node = k == 0 ? 1 : 2;
    if (place == 1) {
        mem_disk_entry = k == 0 ? 1 : MEM_OUTPUT;
        if (k == 0)
            mem_out_entry = 1;
    } else {
        mem_disk_entry = node;
    }
    static unsigned char store[2][14 + 65536];
    unsigned char *h = store[node - 1];
    mem_node &f = mem_nodes[node];
    f = mem_node();
    f.volume = true;
    f.head = h;
    f.tail_base = v.base;
    bool last = (k == ndisks - 1) != !!(v.ctl & 4);
    bool raw = (v.ctl & 1) && place != 3; // a run is well-formed
    if (raw && !virt) {
        f.head = v.bytes;
        f.head_len = v.size;
        return;
    }
    uint32_t len = place == 3 ? 0 : v.size;
    if (raw) {
        memcpy(h, v.bytes, 14);
    } else {
        memcpy(h, ".STV", 4);
        unsigned vcnt = (k & 0x7FFF) | (last ? 0x8000 : 0);
        h[4] = static_cast<unsigned char>(vcnt);
        h[5] = static_cast<unsigned char>(vcnt >> 8);
        put32(h + 6, v.cont + (v.ctl & 8 ? 0x10000 : 0));
        static const int32_t off[] = {-2, -1, 1, 2};
        put32(h + 10, len + static_cast<uint32_t>(v.ctl & 2 && !virt ? off[v.ctl >> 6] : 0));
    }
    f.head_len = 14;
    if (!virt) {
        memcpy(h + 14, v.bytes, len);
        f.head_len += len;
    } else {
        uint64_t tail = raw ? get32(h + 10) : len;
        if (v.ctl & 2) {
            static const uint64_t less[] = {0, 1, 32000, 32001};
            uint64_t cut = (v.ctl >> 6) == 0 ? tail - tail / 2 : less[v.ctl >> 6];
            tail = tail > cut ? tail - cut : 0;
        }
        f.tail_len = tail < v.room ? tail : v.room;
    }
}

// Lays the volumes out on their disks and gives each its continuation point
// and image offset; the virtual target's payloads are cut to the budget.
static void lay_out(uint64_t budget)
{
    uint64_t at = 0;
    ndisks = 0;
    for (volume &v : vols) {
        v.first = ndisks;
        v.count = (v.ctl >> 4 & 3) == 3 ? (virt ? v.size & 0xFFFF : v.size) : 1;
        ndisks += v.count;
        v.cont = static_cast<uint32_t>(at);
        v.base = at;
        v.room = budget;
        if ((v.ctl >> 4 & 3) == 3)
            continue;
        if (virt) {
            if (!(v.ctl & 1) && v.size > budget)
                v.size = static_cast<uint32_t>(budget);
            uint64_t len = v.ctl & 1 ? get32(v.bytes + 10) : v.size;
            at += len;
            budget -= len < budget ? len : budget;
        } else {
            at += v.ctl & 1 ? (v.size >= 14 ? get32(v.bytes + 10) : 0) : v.size;
        }
    }
}

struct outcome {
    bool whole;                       // the set merges
    bool first;                       // it fails before the first header has passed
    std::vector<unsigned char> image; // the payloads there are, in order
    uint64_t len;                     // their number
    int prompts;                      // the disk prompts of one image
};

// Merges the set the way the format says, independently of the program.
static outcome reference(const char *out)
{
    outcome r{false, false, {}, 0, 0};
    char name[MEM_NAMECAP];
    snprintf(name, sizeof name, "%s", name0);
    for (int k = 0;; k++) {
        insert_disk(k);
        r.first = k == 0;
        r.prompts = k;
        if (mem_disk_entry < 0 || strcmp(mem_disk_name, name) != 0)
            return r; // no such file, or it is the output
        if (k == 0 && (strcmp(out, mem_disk_name) == 0 ? mem_disk_entry : mem_out_entry) == 1)
            return r; // the output is the first volume
        const mem_node &f = mem_nodes[mem_disk_entry];
        if (f.head_len < 14)
            return r;
        const unsigned char *h = f.head;
        unsigned vcnt = h[4] | h[5] << 8;
        if (memcmp(h, ".STV", 4) != 0 || (vcnt & 0x7FFF) != static_cast<unsigned>(k) ||
            get32(h + 6) != static_cast<uint32_t>(r.len))
            return r;
        r.first = false;
        uint64_t len = get32(h + 10), there = f.head_len - 14 + f.tail_len;
        uint64_t have = there < len ? there : len;
        if (!virt)
            r.image.insert(r.image.end(), h + 14, h + 14 + have);
        r.len += have;
        if (have < len)
            return r;
        if (vcnt & 0x8000) {
            r.whole = true;
            return r;
        }
        if (k == 0x7FFF)
            return r; // too many volumes
        step_name(name);
    }
}

static bool decode(const uint8_t *&p, const uint8_t *end)
{
    vols.clear();
    while (end - p >= (virt ? 5 : 3)) {
        volume v{};
        v.ctl = p[0];
        if (virt) {
            v.size = get32(p + 1);
            p += 5;
            if (v.ctl & 1) {
                if (end - p < 14)
                    break;
                v.bytes = p;
                p += 14;
            }
        } else {
            v.size = p[1] | p[2] << 8;
            p += 3;
            v.bytes = p;
            if ((v.ctl >> 4 & 3) != 3) { // a run's size is its count
                v.size %= end - p + 1;
                p += v.size;
            }
        }
        vols.push_back(v);
    }
    return !vols.empty();
}

static const char total_label[] = "Total bytes = ";

static int fuzz_one(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    mem_reset();
    const uint8_t *p = data, *end = data + size;
    unsigned setup = *p++;
    int argc = (setup & 3) >= 2 ? 1 : (setup & 3) == 1 ? 2 : 3;
    const char *src = srcnames[setup >> 2 & 3], *dir = destnames[setup >> 4 & 3];
    unsigned out_state = setup >> 6;

    // The images a prompted run merges, each of the same set, as the user
    // types their names; none: what is typed is all the input's own.
    int images = argc >= 2 ? 1 : (setup & 3) == 2 ? 1 + (*p >> 2 & 3) : 0;
    int nfaults = *p++ % 4;
    p = mem_read_faults(p, end, nfaults, FAULT_OPS);
    if (!p)
        return 0;
    if (p == end)
        return 0;
    size_t typed = *p++;
    if (static_cast<size_t>(end - p) < typed)
        return 0;
    const uint8_t *console = p;
    p += typed;
    if (!decode(p, end))
        return 0;

    snprintf(name0, sizeof name0, "%s", src);
    output_name(mem_out_name, src, dir);
    if (out_state == OUT_THERE || out_state == OUT_EMPTY) {
        mem_out_entry = 0;
        mem_nodes[0].head = old_bytes;
        mem_nodes[0].head_len = out_state == OUT_THERE ? sizeof old_bytes : 0;
    }
    lay_out(VIRTUAL_BUDGET / (images > 1 ? images : 1));
    if (out_state == OUT_IS_FIRST)
        mem_out_entry = 1;
    int out_entry = mem_out_entry;
    disk_name_k = 0x7FFFFFFF;
    vol_at = 0;
    outcome ref = reference(mem_out_name);
    mem_out_entry = out_entry;
    insert_disk(0);
    mem_insert_disk = insert_disk;
    if (!virt) {
        mem_image_bytes = ref.image.data();
        static const unsigned char none = 0;
        if (ref.image.empty())
            mem_image_bytes = &none;
    }
    mem_image_len = ref.len;

    // What the user types: the names the prompts ask for and ENTER at each
    // disk prompt, then the input's own text.
    static std::string typing;
    typing.clear();
    if (argc == 2)
        typing += std::string(dir) + "\n";
    for (int i = 0; argc == 1 && i < images; i++)
        typing += std::string(src) + "\n" + dir + "\n" + std::string(ref.prompts, '\n');
    typing.append(reinterpret_cast<const char *>(console), typed);
    mem_stdin = reinterpret_cast<const unsigned char *>(typing.data());
    mem_stdin_len = typing.size();
    mem_checked_images = images;
    mem_checking = images > 0;

    static char a0[] = "koldern", a1[MEM_NAMECAP], a2[MEM_NAMECAP];
    snprintf(a1, sizeof a1, "%s", src);
    snprintf(a2, sizeof a2, "%s", dir);
    char *argv[] = {a0, a1, a2, nullptr};
    argv[argc] = nullptr;
    int r = setjmp(mem_exit);
    if (r == 0) {
        koldern_main(argc, argv);
        mem_violation("the program ended without its exit");
    }
    int status = r - 1;
    free(buffer);
    buffer = nullptr;
    bool stopped = status == MEM_STOPPED; // past the checked images, at the host's limit

    static const bool show = getenv("KOLDERN_FUZZ_SHOW") != nullptr;
    if (show)
        fprintf(stderr, "%s[status %d, whole set %d, image %llu bytes, created %d, prompts %d]\n",
                mem_transcript.c_str(), status, ref.whole, static_cast<unsigned long long>(ref.len),
                mem_creates, mem_prompts);
    if (status != 0 && status != 1 && !stopped)
        mem_violation("an exit status other than 0 or 1");
    if (images == 0)
        return 0; // names of the input's own: run, not checked
    // The printed text says what the run claims: a total for each image that
    // is whole on the disk, and only for those.
    bool ok = ref.whole && !mem_fatal_fault;
    int printed = 0;
    for (size_t at = 0; (at = mem_transcript.find(total_label, at)) != std::string::npos; at++) {
        unsigned long long n = strtoull(mem_transcript.c_str() + at + sizeof total_label - 1, nullptr, 10);
        if (printed++ < mem_ntotals && n != ref.len)
            mem_violation("a total that is not the image's length");
    }
    for (int i = 0; i < mem_ntotals; i++) {
        const mem_total_state &s = mem_totals[i];
        if (!ref.whole || s.fatal)
            mem_violation("a total printed for a run that failed");
        if (s.out_len != ref.len)
            mem_violation("a total that is not the output's length");
        if (!s.synced || !s.closed)
            mem_violation("a total before the output was synced and closed");
        if (s.creates != 1)
            mem_violation("the output not created once for its image");
    }
    if (ok && mem_ntotals != images)
        mem_violation("a whole set merged without its total");
    if (!ok && status != 1)
        mem_violation("a failed run ended with status 0");
    if ((argc >= 2 || typed == 0) && ok && (status != 0 || printed != images) && !stopped)
        mem_violation("a run that merged every image did not end with status 0 after its totals");
    if (argc >= 2 && !ok && printed != 0)
        mem_violation("a total printed for a run that failed");
    // The first header passed is what allows the output to be created.
    bool first = ref.first;
    for (int i = 0; i < mem_nfaults; i++)
        if (mem_faults[i].op == FAULT_ALLOC && mem_faults[i].nth == 1)
            first = true;
    if (first && (mem_creates != 0 || mem_nodes[0].written))
        mem_violation("the output touched although the first header did not pass");
    if (mem_header_fault_creates >= 0 && mem_creates != mem_header_fault_creates)
        mem_violation("an output created although the first header was not read");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_one(data, size);
}
