// Fuzz target: one input becomes a volume set and console input, and the
// real merge code runs on it in memory.
//
// Input: byte 0 picks the number of volumes (1-11) and how the program is
// started (both names as arguments, the first only, or none). Then for each
// volume a control byte and a 16-bit size: with bit 0 of the control set the
// volume is that many raw bytes; otherwise it is a well-formed header for
// that many payload bytes, damaged as the other bits say. What is left is
// standard input.
#include "platform_mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int koldern_main(int argc, char **argv);
extern char *buffer;
extern uint64_t tbytes;

static const char *const volname[] = {"F.STV", "F.ST0", "F.ST1", "F.ST2", "F.ST3", "F.ST4",
                                      "F.ST5", "F.ST6", "F.ST7", "F.ST8", "F.ST9"};

static uint32_t get32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> 8 * i);
}

// Merges the set the way the format says, independently of the program:
// the payload bytes that are there, in order, and whether the set is whole.
static bool reference(std::vector<unsigned char> &image)
{
    uint32_t cont = 0;
    for (int k = 0;; k++) {
        const mem_file *f = nullptr;
        for (int i = 0; i < mem_nfiles; i++)
            if (k < 11 && strcmp(mem_files[i].name, volname[k]) == 0)
                f = &mem_files[i];
        if (!f || f->len < 14 || memcmp(f->data, ".STV", 4) != 0)
            return false;
        unsigned vcnt = f->data[4] | f->data[5] << 8;
        if ((vcnt & 0x7FFF) != static_cast<unsigned>(k) || get32(f->data + 6) != cont)
            return false;
        uint32_t len = get32(f->data + 10);
        size_t have = f->len - 14 < len ? f->len - 14 : len;
        image.insert(image.end(), f->data + 14, f->data + 14 + have);
        if (have < len)
            return false;
        cont += len;
        if (vcnt & 0x8000)
            return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    mem_reset();
    const uint8_t *p = data + 1, *end = data + size;
    int nvol = data[0] % 11 + 1, mode = data[0] / 11 % 3;

    static unsigned char store[MEM_FILES][14 + 65536 + 1];
    uint32_t cont = 0;
    for (int k = 0; k < nvol && end - p >= 3; k++) {
        unsigned ctl = p[0];
        size_t n = (p[1] | p[2] << 8) % (end - p - 3 + 1);
        p += 3;
        mem_file &f = mem_files[mem_nfiles++];
        snprintf(f.name, sizeof f.name, "%s", volname[k]);
        f.data = store[k];
        if (ctl & 1) {
            memcpy(store[k], p, n);
            f.len = n;
        } else {
            unsigned char *h = store[k];
            memcpy(h, ".STV", 4);
            unsigned vcnt = k | ((k == nvol - 1) != !!(ctl & 4) ? 0x8000 : 0);
            h[4] = static_cast<unsigned char>(vcnt);
            h[5] = static_cast<unsigned char>(vcnt >> 8);
            put32(h + 6, cont + (ctl & 8 ? 0x10000 : 0));
            put32(h + 10, static_cast<uint32_t>(n) + (ctl & 2 ? (ctl >> 4) - 8 : 0));
            memcpy(h + 14, p, n);
            f.len = 14 + n;
            cont += static_cast<uint32_t>(n);
        }
        p += n;
    }
    mem_stdin = p;
    mem_stdin_len = static_cast<size_t>(end - p);

    static char a0[] = "koldern", a1[] = "F.STV", a2[] = "out";
    static char *argv[] = {a0, a1, a2, nullptr};
    int argc = mode == 0 ? 3 : mode == 1 ? 2 : 1;
    int r = setjmp(mem_exit);
    if (r == 0) {
        koldern_main(argc, argv);
        abort(); // the program always ends through sys_exit
    }
    int status = r - 1;
    free(buffer);
    buffer = nullptr;

    if (status != 0 && status != 1)
        abort();
    if (mode == 2)
        return 0; // the names came from the fuzzed console input
    std::vector<unsigned char> image;
    bool whole = reference(image);
    // A whole set must merge, a broken one must fail, and the output must
    // never hold a byte that is not the set's own.
    if (whole != (status == 0))
        abort();
    if (mem_output.size() > image.size() ||
        (!mem_output.empty() && memcmp(mem_output.data(), image.data(), mem_output.size()) != 0))
        abort();
    if (status == 0 && (mem_output.size() != image.size() || tbytes != image.size() || mem_creates != 1))
        abort();
    return 0;
}
