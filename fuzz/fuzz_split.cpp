// The split target: one input becomes an image, a volume size, a chain of
// disks and the user's answers, and a fault schedule; kolsplit's logic splits
// the image on the in-memory host (platform_mem.h), then koldern's logic
// merges what was written. What the splitter promises is checked while it
// runs and after it, failed runs included:
//   - a volume is whole on its disk (the header its index, place and length
//     make, then those image bytes), synced and closed before the program
//     asks for the next disk or prints its total; every volume but the last
//     is the size asked for, or fills the room its disk had once it was
//     created; the last has the last-volume flag, and no other;
//   - a total is printed only after the last volume, with the number of
//     volumes and the image's length, and koldern then merges the set back
//     to the image byte for byte;
//   - a run that fails prints no total after the failure and ends with
//     status 1; the volumes it had gone past are still whole, and merge to
//     the image's start; a failed write, sync, close or create is never
//     passed over;
//   - what can be known before the first write (the image, the size, the
//     directory, the number of volumes, a volume name that is the image) is
//     refused with nothing created;
//   - the image is never written, no file is created but the set's, and no
//     volume replaces one written earlier in the set (the host ends the
//     process when that happens);
//   - one allocation, of 32000 bytes at most, and every transfer past a
//     header passes through it.
// A clean run (no fault fired, every disk changed, room enough) must end
// with the exact dialogue, status 0 and a set that merges.
//
// Input:
//   byte 0   bits 0-1: how the program is started (0: IMAGE DESTDIR SIZE;
//            1: IMAGE DESTDIR, every volume fills its disk; 2: IMAGE, the
//            target types the directory and the size; 3: no arguments, the
//            target types the image, directory and size of one or two sets,
//            then an empty image name); bits 2-4: the image's name, bits
//            5-7: the destination (the tables below)
//   byte 1   bits 0-1: the number of faults (0-3); bit 2: two sets (start
//            3); bit 3: the first disk holds an older file under the first
//            volume's name; bits 4-7: v < 11: a link to the image under the
//            name of volume v, where the volumes are on the fixed disk
//   bytes 2-4  the image's length, modulo MAX_IMAGE + 1; byte 5: its seed
//   bytes 6-7  the room of a new disk (0: 1 GiB), and of the fixed disk
//   byte 8   the file-size limit (0: none; else 14 + b * b)
//   byte 9   the ENTERs the user types at disk prompts; then the end of input
//   byte 10  the length of the size text (modulo 21), then its bytes (to
//            the first line break or zero)
//   6 bytes for each fault: the operation (modulo FAULT_SPLIT_OPS; bit 7: a
//            short count rather than -1), the call it hits (24 bits, 0 for
//            the first), the bytes moved first (16 bits; for FAULT_FLIP the
//            byte changed and how)
//   then one byte per disk prompt, in order: bits 0-1 the disk the user
//   puts in (0 a new one; 1 none, the disk stays; 2 the disk of the volume
//   ten back, if there is one; 3 a new one holding an older file of the
//   name asked for), bits 2-7 a new disk's room (0 the default; 1-15:
//   11 + r; else (r - 15)^3 * 8). Past the input's bytes, new disks.
#include "platform_mem.h"

#include "../src/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int kolsplit_main(int argc, char **argv);
int koldern_main(int argc, char **argv);
extern char *buffer; // koldern's disk buffer

static const size_t MAX_IMAGE = 150000; // past four 32000-byte chunks
static const uint64_t MAXLEN = 0xFFFFFFFFu;

// The image as named, and the file it is: 0 a file there, 1 none, 2 a
// directory. Base name IMG throughout but for the directory.
static const char *const imagenames[] = {"IMG.ST",       "d/IMG.x.ST", "IMG.ST3", "./IMG.STV",
                                         "img//IMG.ST5", "missing.ST", "d",       "IMG"};
static const int imagekinds[] = {0, 0, 0, 0, 0, 1, 2, 0};
// The destination: the drive, the fixed disk, no such directory.
static const char *const destnames[] = {"a", "a/", "", ".", "img", "img/", "nodir", "./a"};
static const char *const dirs[] = {"", "a", "img", "d"};
static const unsigned char older[] = "an older file of this name, from another set";

enum { NEW_DISK, SAME_DISK, TEN_BACK, OLDER_FILE };

struct set_state {
    std::vector<std::string> names;                // the volumes gone past, as printed
    std::vector<std::vector<unsigned char>> bytes; // each as it was on its disk then
    std::vector<int> files;                        // and its file
    uint64_t offset;                               // the image bytes in them
    bool total;                                    // its total was printed
    size_t start;                                  // where its dialogue begins
};

static std::vector<unsigned char> image;
static std::vector<set_state> sets;
static std::vector<int> vol_disk; // the disk each volume of the current set went to
static const uint8_t *sched, *sched_end;
static int enters;
static size_t seen_at;   // the transcript checked up to here
static uint64_t volsize; // 0: fill each disk
static uint64_t new_room;
static int nsets, typed_sets;
static std::string first_name, dest_text, size_text, image_text;

static void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> 8 * i);
}

// The set's names, made here from the rules, not by the program's code.
static std::string volume_name(int k)
{
    std::string n = first_name;
    // The first step takes the V to 0, then the digit goes round.
    for (int i = 0; i < (k == 0 ? 0 : 1 + (k - 1) % 10); i++) {
        unsigned char c = static_cast<unsigned char>(n.back() + 1);
        n.back() = static_cast<char>(c > '9' ? '0' : c);
    }
    return n;
}

static std::string make_first_name(const char *img, const char *dir)
{
    const char *b = strrchr(img, '/');
    b = b ? b + 1 : img;
    size_t dl = strlen(dir);
    return std::string(dir) + (dl && dir[dl - 1] != '/' ? "/" : "") + std::string(b, strcspn(b, ".")) +
           ".STV";
}

// A size is decimal digits, optionally K or M in either case; of more than a
// header, with a payload a header can carry, within the file limit.
static uint64_t parse_size(const std::string &t, uint64_t limit)
{
    size_t i = 0;
    uint64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(t[i++] - '0');
        if (v > (1ull << 40))
            return 0;
    }
    if (i == 0)
        return 0;
    if (i + 1 == t.size() && (t[i] == 'K' || t[i] == 'k'))
        v *= 1024;
    else if (i + 1 == t.size() && (t[i] == 'M' || t[i] == 'm'))
        v *= 1048576;
    else if (i != t.size())
        return 0;
    return v > 14 && v - 14 <= MAXLEN && v <= limit ? v : 0;
}

static std::vector<unsigned char> volume_bytes(int k, uint64_t at, uint64_t len)
{
    std::vector<unsigned char> v(14);
    memcpy(v.data(), ".STV", 4);
    unsigned vcnt = static_cast<unsigned>(k) | (at + len == image.size() ? 0x8000 : 0);
    v[4] = static_cast<unsigned char>(vcnt);
    v[5] = static_cast<unsigned char>(vcnt >> 8);
    put32(v.data() + 6, static_cast<uint32_t>(at));
    put32(v.data() + 10, static_cast<uint32_t>(len));
    v.insert(v.end(), image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + len));
    return v;
}

static uint64_t room_of(unsigned r)
{
    r >>= 2;
    return r == 0 ? new_room : r < 16 ? 11 + r : static_cast<uint64_t>(r - 15) * (r - 15) * (r - 15) * 8;
}

static int new_disk(uint64_t room)
{
    mem_disk_size.push_back(room);
    return static_cast<int>(mem_disk_size.size() - 1);
}

static bool ends_with(const std::string &s, const char *t)
{
    size_t n = strlen(t);
    return s.size() >= n && s.compare(s.size() - n, n, t) == 0;
}

// The volume just written, if the program has gone past it: checked whole,
// synced and closed, and from now on kept from being replaced. The text of
// the transcript since the last check also says what else happened.
static void settle(bool at_total)
{
    const std::string &t = mem_transcript;
    std::string seg = t.substr(seen_at);
    seen_at = t.size();
    if (sets.empty())
        return;
    set_state &s = sets.back();
    int k = static_cast<int>(s.names.size());
    std::string name = volume_name(k);
    size_t at = seg.find("Volume file name: ");
    bool bad = seg.find(" did not read back as written\n") != std::string::npos;
    if (bad && seg.find(name + " did not read back as written\n") == std::string::npos)
        mem_violation("a volume that did not read back named wrongly");
    size_t guard = seg.find(" on this disk is volume ");
    if (guard != std::string::npos) {
        if (seg.find(name + " on this disk is volume " + std::to_string(k - 10) + " of this set\n") ==
            std::string::npos)
            mem_violation("a disk refused under the wrong name or volume");
        int id = mem_find(name.c_str());
        if (k < 10 || id == -1 || id != s.files[k - 10] || mem_files[id].on_disk != s.bytes[k - 10])
            mem_violation("a disk refused that does not hold the volume of ten back");
    }
    if (at == std::string::npos || bad)
        return;
    size_t eol = seg.find('\n', at);
    if (seg.substr(at + 18, eol - at - 18) != name)
        mem_violation("a volume written under a name the set does not give it");
    int id = mem_find(name.c_str());
    if (id == -1)
        mem_violation("a volume gone past that is not on its disk");
    mem_file &f = mem_files[id];
    if (f.on_disk.size() < 14)
        mem_violation("a volume gone past without its header");
    uint64_t len = f.on_disk.size() - 14, rest = image.size() - s.offset;
    if (len > rest)
        mem_violation("a volume longer than the rest of the image");
    if (len < rest) {
        if (at_total)
            mem_violation("a total printed before the whole image was in the volumes");
        uint64_t want = volsize;
        if (!volsize) {
            if (!f.room_told)
                mem_violation("a volume that fills its disk without asking its room");
            want = std::min(std::min(f.room, mem_file_limit), MAXLEN + 14);
        }
        if (f.on_disk.size() != want)
            mem_violation("a volume but the last that is not the size asked for or its disk's room");
    } else if (!at_total) {
        mem_violation("a disk asked for after the last volume");
    }
    if (f.on_disk != volume_bytes(k, s.offset, len))
        mem_violation("a volume not whole on its disk when the program went on");
    if (!f.synced || !f.closed || f.writers != 0)
        mem_violation("a volume not synced and closed when the program went on");
    f.guarded = true;
    s.names.push_back(name);
    s.bytes.push_back(f.on_disk);
    s.files.push_back(id);
    s.offset += len;
    vol_disk.push_back(f.disk);
}

static void begin_set()
{
    sets.push_back(set_state{{}, {}, {}, 0, false, mem_transcript.size()});
    vol_disk.clear();
    for (mem_file &f : mem_files)
        f.guarded = false; // a new set may replace the last one's volumes
}

static void printed()
{
    const std::string &t = mem_transcript;
    size_t at = t.find("Total bytes = ", seen_at);
    if (at == std::string::npos || !ends_with(t, "\n\n"))
        return;
    settle(true);
    set_state &s = sets.back();
    size_t v = t.rfind("\nVolumes = ", at);
    if (v == std::string::npos || s.total)
        mem_violation("a total without the number of volumes, or twice");
    if (strtoul(t.c_str() + v + 11, nullptr, 10) != s.names.size() ||
        strtoull(t.c_str() + at + 14, nullptr, 10) != image.size() || s.offset != image.size())
        mem_violation("a total that is not the set's");
    if (mem_write_failed_at != std::string::npos)
        mem_violation("a total printed after a write failed");
    s.total = true;
}

static void say(const std::string &line)
{
    static std::string answer;
    answer = line;
    mem_stdin = reinterpret_cast<const unsigned char *>(answer.data());
    mem_stdin_len = answer.size();
}

static void answer()
{
    const std::string &t = mem_transcript;
    mem_stdin_len = 0;
    if (ends_with(t, "Press ENTER when ready...")) {
        settle(false);
        size_t p = t.rfind("\nInsert a disk for ");
        if (p == std::string::npos)
            mem_violation("a disk prompt that names no volume");
        std::string asked = t.substr(p + 19, t.size() - p - 19 - 26);
        if (sets.empty() || asked != volume_name(static_cast<int>(sets.back().names.size())))
            mem_violation("a disk asked for under another name than the volume due");
        // The user changes the disk, or not.
        unsigned c = sched < sched_end ? *sched++ : 0;
        int k = static_cast<int>(sets.back().names.size());
        switch (c & 3) {
        case NEW_DISK:
            mem_drive = new_disk(room_of(c));
            break;
        case SAME_DISK:
            break;
        case TEN_BACK:
            if (k >= 10 && vol_disk[k - 10] != 0)
                mem_drive = vol_disk[k - 10];
            else
                mem_drive = new_disk(room_of(c));
            break;
        case OLDER_FILE:
            mem_drive = new_disk(room_of(c) + sizeof older);
            mem_add_file(mem_drive, volume_name(k).c_str(), older, sizeof older);
            break;
        }
        if (enters > 0) {
            enters--;
            say("\n");
        }
    } else if (ends_with(t, "Image file: ")) {
        if (!sets.empty())
            settle(false);
        if (typed_sets < nsets) {
            typed_sets++;
            begin_set();
            if (typed_sets > 1)
                mem_drive = new_disk(new_room); // the next set starts on a new disk
            say(image_text + "\n");
        } else {
            say("\n");
        }
    } else if (ends_with(t, "Destination directory: ")) {
        say(dest_text + "\n");
    } else if (ends_with(t, "Volume size: ")) {
        say(size_text + "\n");
    }
}

// koldern merges what the split left of a set: all of the image after a
// total, else the image bytes of the volumes the program had gone past.
static void merge_back(const set_state &s)
{
    static const set_state *cur;
    cur = &s;
    mem_reset();
    snprintf(mem_out_name, MEM_NAMECAP, "m/IMG.ST");
    static const unsigned char none = 0;
    mem_image_bytes = image.empty() ? &none : image.data();
    mem_image_len = image.size();
    mem_insert_disk = [](int k) {
        mem_disk_name[0] = 0;
        mem_disk_entry = MEM_NONE;
        if (k >= static_cast<int>(cur->names.size()))
            return;
        snprintf(mem_disk_name, MEM_NAMECAP, "%s", cur->names[k].c_str());
        int node = k == 0 ? 1 : 2;
        mem_disk_entry = node;
        mem_nodes[node] = mem_node{cur->bytes[k].data(), cur->bytes[k].size(), 0, 0, true, false};
    };
    mem_insert_disk(0);
    mem_stdin_len = 0;
    static char a0[] = "koldern", a1[MEM_NAMECAP], a2[] = "m";
    snprintf(a1, sizeof a1, "%s", s.names[0].c_str());
    char *argv[] = {a0, a1, a2, nullptr};
    int r = setjmp(mem_exit);
    if (r == 0) {
        koldern_main(3, argv);
        mem_violation("the merge ended without its exit");
    }
    free(buffer);
    buffer = nullptr;
    uint64_t got = mem_out_entry == MEM_NONE ? 0 : mem_nodes[0].tail_len;
    if (s.total) {
        std::string total = "Total bytes = " + std::to_string(image.size()) + "\n";
        if (r - 1 != 0 || got != image.size() || mem_transcript.find(total) == std::string::npos)
            mem_violation("a set with its total that does not merge back to the image");
    } else if (r - 1 != 1 || got != s.offset) {
        mem_violation("the volumes of a failed set do not merge to the image's start");
    }
}

// What a clean run must do when every volume goes on a new disk of its own
// (or all on the fixed disk), each as large as the size or the room makes
// it: PLAN_MAKES with the payload lengths, PLAN_FAILS when the set cannot be
// made; PLAN_UNKNOWN when a disk is not changed at a prompt.
enum { PLAN_MAKES, PLAN_FAILS, PLAN_UNKNOWN };
static int clean_plan(bool on_drive, bool older_first, const uint8_t *plan, std::vector<uint64_t> &lens)
{
    lens.clear();
    uint64_t rest = image.size(), fixed_used = 0;
    for (int k = 0;; k++) {
        uint64_t room;
        if (on_drive) {
            unsigned c = k == 0 ? 0 : plan + k - 1 < sched_end ? plan[k - 1] : 0;
            if (k > 0 && (c & 3) != NEW_DISK && (c & 3) != OLDER_FILE)
                return PLAN_UNKNOWN;
            room = k == 0 ? new_room + (older_first ? sizeof older : 0)
                          : room_of(c) + ((c & 3) ? sizeof older : 0);
        } else {
            if (k == 11)
                return PLAN_FAILS; // the names come round on a disk that cannot change
            room = new_room - std::min(new_room, fixed_used);
        }
        uint64_t len;
        if (volsize) {
            if (room < std::min(volsize, 14 + rest))
                return PLAN_FAILS;
            len = std::min(volsize - 14, rest);
        } else {
            room = std::min(room, mem_file_limit);
            if (room < 14 + (rest ? 1 : 0))
                return PLAN_FAILS;
            len = std::min(std::min(room - 14, MAXLEN), rest);
        }
        if (len < rest && k == 0x7FFF)
            return PLAN_FAILS;
        lens.push_back(len);
        fixed_used += 14 + len;
        rest -= len;
        if (rest == 0)
            return PLAN_MAKES;
    }
}

// Runs the splitter; its exit status.
static int run_split(int argc, char **argv)
{
    int r = setjmp(mem_exit);
    if (r == 0) {
        kolsplit_main(argc, argv);
        mem_violation("the program ended without its exit");
    }
    free(const_cast<void *>(mem_alloc_ptr));
    return r - 1;
}

static int fuzz_one(const uint8_t *data, size_t size)
{
    if (size < 11)
        return 0;
    mem_reset();
    mem_split = true;
    const uint8_t *p = data, *end = data + size;
    unsigned start = p[0] & 3, img = p[0] >> 2 & 7, dst = p[0] >> 5;
    int nfaults = p[1] & 3;
    nsets = start == 3 ? 1 + (p[1] >> 2 & 1) : 1;
    bool older_first = p[1] >> 3 & 1;
    unsigned link = p[1] >> 4;
    size_t ilen = (p[2] | p[3] << 8 | static_cast<size_t>(p[4]) << 16) % (MAX_IMAGE + 1);
    unsigned seed = p[5];
    new_room = p[6] | p[7] << 8;
    if (new_room == 0)
        new_room = 1ull << 30;
    mem_file_limit = p[8] ? 14 + static_cast<uint64_t>(p[8]) * p[8] : UINT64_MAX >> 1;
    enters = p[9];
    size_t sl = p[10] % 21;
    p += 11;
    if (static_cast<size_t>(end - p) < sl)
        return 0;
    size_text.assign(reinterpret_cast<const char *>(p), sl);
    size_text = size_text.substr(0, size_text.find_first_of(std::string("\n\0", 2)));
    p += sl;
    p = mem_read_faults(p, end, nfaults, FAULT_SPLIT_OPS);
    if (!p)
        return 0;
    sched = p;
    sched_end = end;

    image.resize(ilen);
    uint32_t x = seed * 0x9E3779B9u + 1;
    for (size_t i = 0; i < ilen; i++) {
        x = x * 1664525u + 1013904223u;
        image[i] = static_cast<unsigned char>(x >> 24);
    }
    image_text = imagenames[img];
    dest_text = destnames[dst];
    if (start == 1)
        size_text.clear();
    first_name = make_first_name(image_text.c_str(), dest_text.c_str());
    bool on_drive = mem_disk_of(mem_normal(first_name.c_str())) != 0;

    // The fixed disk, with the image, then the first disk in the drive.
    for (const char *d : dirs)
        mem_dirs.push_back(d);
    new_disk(new_room + ilen);
    mem_drive = new_disk(new_room + (older_first && on_drive ? sizeof older : 0));
    int image_id = -1;
    if (imagekinds[img] == 0) {
        image_id = mem_add_file(0, image_text.c_str(), image.data(), image.size());
        mem_files[image_id].image = true;
    } else if (imagekinds[img] == 2) {
        mem_files[mem_add_file(0, image_text.c_str(), nullptr, 0)].dir = true;
    }
    bool dest_ok = sys_is_dir(dest_text.c_str());
    int linked = -1;
    if (link < 11 && !on_drive && image_id != -1 && dest_ok) {
        std::string n = volume_name(static_cast<int>(link));
        if (mem_find(n.c_str()) == -1) {
            mem_add_entry(0, n.c_str(), image_id);
            linked = static_cast<int>(link);
        }
    }
    if (older_first && dest_ok && mem_find(first_name.c_str()) == -1)
        mem_add_file(on_drive ? mem_drive : 0, first_name.c_str(), older, sizeof older);
    if (imagekinds[img] == 0 && mem_find(first_name.c_str()) == image_id)
        linked = 0; // the image has the first volume's name
    for (int k = 1; k < 11; k++)
        if (image_id != -1 && linked == -1 && mem_find(volume_name(k).c_str()) == image_id)
            linked = k; // spelled as one of the set's names

    // What the program is told, and what it knows before it writes.
    volsize = size_text.empty() ? 0 : parse_size(size_text, mem_file_limit);
    uint64_t vols = 0x8000;
    if (volsize)
        vols = image.empty() ? 1 : (image.size() - 1) / (volsize - 14) + 1;
    bool refused = imagekinds[img] != 0 || (!size_text.empty() && !volsize) || !dest_ok || vols > 0x8000 ||
                   (linked >= 0 && static_cast<uint64_t>(linked) < std::min<uint64_t>(vols, 11));
    // A second set starts on a new disk, with the prompts after the first's.
    std::vector<uint64_t> lens, lens2;
    int plan = refused ? PLAN_UNKNOWN : clean_plan(on_drive, older_first, sched, lens);
    if (plan == PLAN_MAKES && nsets == 2) {
        int plan2 = clean_plan(on_drive, false, sched + lens.size() - 1, lens2);
        plan = plan2 == PLAN_MAKES ? PLAN_MAKES : PLAN_UNKNOWN;
    }

    sets.clear();
    typed_sets = 0;
    seen_at = 0;
    mem_answer = answer;
    mem_printed = printed;
    static char a0[] = "kolsplit", a1[MEM_NAMECAP], a2[MEM_NAMECAP], a3[32];
    snprintf(a1, sizeof a1, "%s", image_text.c_str());
    snprintf(a2, sizeof a2, "%s", dest_text.c_str());
    snprintf(a3, sizeof a3, "%s", size_text.c_str());
    char *argv[] = {a0, a1, a2, a3, nullptr};
    int argc = start == 0 ? 4 : start == 1 ? 3 : start == 2 ? 2 : 1;
    argv[argc] = nullptr;
    if (start < 3)
        begin_set();
    int status = run_split(argc, argv);

    static const bool show = getenv("KOLDERN_FUZZ_SHOW") != nullptr;
    if (show)
        fprintf(stderr,
                "%s[status %d, image %zu bytes, refused %d, clean plan %d of %zu volumes, faults fired %d]\n",
                mem_transcript.c_str(), status, image.size(), refused, plan, lens.size(), mem_faults_fired);
    if (status != 0 && status != 1)
        mem_violation("an exit status other than 0 or 1");
    int totals = 0;
    for (const set_state &s : sets)
        totals += s.total;
    if (status == 0 && totals != static_cast<int>(sets.size()))
        mem_violation("status 0 without the total of every set");
    if (mem_write_failed_at != std::string::npos) {
        if (status != 1)
            mem_violation("a failed write, sync, close or create passed over");
        std::string after = mem_transcript.substr(mem_write_failed_at);
        if (after.find("Write error\n") == std::string::npos && after.find("Error: ") == std::string::npos)
            mem_violation("a failed write, sync, close or create without its message");
    }
    for (const mem_file &f : mem_files)
        if (f.image && f.on_disk != image)
            mem_violation("the image changed");
    // Every file the program made has one of the set's names.
    std::string ours[11];
    for (int k = 0; k < 11; k++)
        ours[k] = mem_normal(volume_name(k).c_str());
    for (const mem_entry &e : mem_entries)
        if (mem_files[e.file].written && std::find(ours, ours + 11, e.name) == ours + 11)
            mem_violation("a file created that is not a volume of the set");
    bool alloc_failed = false;
    for (int i = 0; i < nfaults; i++)
        alloc_failed = alloc_failed || (mem_faults[i].op == FAULT_ALLOC && mem_faults[i].nth == 1);
    if (refused || alloc_failed) {
        if (status != 1 || mem_creates != 0 || totals != 0)
            mem_violation("a set that could not be made was not refused with nothing written");
        if (mem_transcript.find("Error: ") == std::string::npos)
            mem_violation("a refusal without its message");
    }
    // The volumes the program went past in the last set are still whole
    // (an earlier set's may be replaced by a later one).
    if (!sets.empty()) {
        const set_state &s = sets.back();
        for (size_t k = 0; k < s.files.size(); k++)
            if (mem_files[s.files[k]].on_disk != s.bytes[k])
                mem_violation("a volume not whole at the end of the run");
    }
    if (mem_faults_fired == 0 && !refused && plan != PLAN_UNKNOWN) {
        bool can = plan == PLAN_MAKES;
        if (can && (status != 0 || totals != nsets))
            mem_violation("a clean run that can make the set did not");
        if (!can && (status != 1 || totals != 0))
            mem_violation("a clean run that cannot make the set did not fail");
        if (can && start < 2) {
            // The whole dialogue, as it must be.
            std::string want = "KOLSPLIT - Split .ST file into .STV volumes\nVersion 1.00\n\n";
            uint64_t total = 0;
            for (size_t k = 0; k < lens.size(); k++) {
                if (k)
                    want += "\nInsert a disk for " + volume_name(static_cast<int>(k)) +
                            "\nPress ENTER when ready...";
                want += "Volume file name: " + volume_name(static_cast<int>(k)) + "\n";
                total += lens[k];
            }
            want += "\nVolumes = " + std::to_string(lens.size()) +
                    "\nTotal bytes = " + std::to_string(total) + "\n\n";
            if (mem_transcript != want)
                mem_violation("a clean run with another dialogue than its set's");
        }
    }
    for (const set_state &s : sets)
        if (!s.names.empty())
            merge_back(s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_one(data, size);
}
