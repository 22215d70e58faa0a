// The split target: one input becomes an image, a volume size, a chain of
// disks and the user's answers, and a fault schedule; kolsplit's logic splits
// the image on the in-memory host (platform_mem.h), then koldern's logic
// merges what was written. What the splitter promises is checked while it
// runs and after it, failed runs included:
//   - between two disk prompts the program makes one try at the volume due:
//     it goes past it, whole on its disk (the header its index, place and
//     length make, then those image bytes), synced and closed, and asks for
//     the next; or it names the volume in one line that says why this disk
//     cannot take it and asks for the same volume again. Every volume but
//     the last is the size asked for, or fills the room its disk had once
//     it was created (at most a header and 2^32 - 1 bytes); the last has the
//     last-volume flag, and no other;
//   - a failed create, write, sync or close (a fault, a full disk, the file
//     limit) is never passed over: its line follows, and the file is taken
//     off the disk again, or the program says it cannot be; so is a volume
//     that did not read back, or a disk without room for it;
//   - a disk whose file of the volume's name is a whole earlier volume of
//     the set (any of them, through a link too) is refused as holding that
//     volume; a file of that name that is the image, or a copy of it, ends
//     the run; no volume replaces one written earlier in the set (the host
//     ends the process when that happens);
//   - at the end of input at a disk prompt that asks for the same volume
//     again, the run ends there, with "Error: no disk for NAME";
//   - a total is printed only after the last volume, with the number of
//     volumes and the image's length, and koldern then merges the set back
//     to the image byte for byte; status 0 only with every set's total; a
//     run that fails ends with status 1 and an error as its last line, the
//     volumes it went past still whole (they merge to the image's start),
//     and the volume it was writing taken off its disk;
//   - what can be known before the first write (the image, the size, the
//     directory, the number of volumes, a volume name that is the image) is
//     refused with nothing created;
//   - the image is never written, no file is created but the set's;
//   - one allocation, of 32000 bytes at most, and every transfer past a
//     header passes through it.
// A clean run (no fault fired, every disk changed, or left alone on the
// fixed disk) must end with the exact dialogue the target works out, its
// status and a set that merges.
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
//            name of volume v, where the volumes are on the fixed disk;
//            v = 12 with byte 5 0xFF: a virtual image past 4 GiB (below)
//   bytes 2-4  the image's length, modulo MAX_IMAGE + 1; byte 5: its seed
//   bytes 6-7  the room of a new disk (0: 1 GiB), and of the fixed disk
//   byte 8   the file-size limit (0: none; else 14 + b * b)
//   byte 9   the ENTERs the user types at disk prompts; then the end of input
//   byte 10  the length of the size text (modulo 21), then its bytes (to
//            the first line break or zero)
//   6 bytes for each fault: the operation (modulo FAULT_SPLIT_OPS; bit 7: a
//            short count rather than -1), the call it hits (24 bits, 0 for
//            the first), the bytes moved first (16 bits; for FAULT_FLIP the
//            offset in the write of the byte changed, modulo the bytes
//            written, and in its high byte how)
//   then one byte per disk prompt, in order: bits 0-1 the disk the user
//   puts in, bits 2-7 (m) more about it:
//     0 a new disk; m its room (0 the default; 1-15: 11 + m; else
//       (m - 15)^3 * 8);
//     1 m = 0: none, the disk stays; m odd: the user types text before
//       this prompt's ENTER (bits 3-4: "y", "y", a zero byte and "n",
//       100 characters, 79 characters), and the next byte says which disk; m even: a new disk
//       holding under the name asked for (where the name has no file yet) a
//       symbolic link to the file of volume k - m / 2, k the volume due (to
//       the image when there is none), m / 2 = 30 to an older file
//       elsewhere, m / 2 = 31 a copy of the image instead;
//     2 the disk of an earlier volume put back: ten back for m = 0, else m
//       back (a new disk of room m when there is none);
//     3 a new one holding an older file of the name asked for, room m.
//   Past the input's bytes, new disks.
// The virtual image is 2^32 - 1001 + (length modulo 4001) bytes, its byte at
// offset o mem_split_byte(o); the volumes hold its bytes as tails
// (platform_mem.h), so a volume of 4 GiB takes no memory. There the rooms
// and the file-size limit are counted in MiB (a room of 0: 5 GiB).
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
static const char *const prompts[] = {"Press ENTER when ready...",
                                      "Image file: ", "Destination directory: ", "Volume size: "};
static const std::string texts[] = {
    "y", std::string("y\0n", 3),
    "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
    "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"};

enum { NEW_DISK, SAME_DISK, BACK_DISK, OLDER_FILE };
enum { LINK_OLDER = 30, COPY_IMAGE = 31 };

struct set_state {
    std::vector<std::string> names; // the volumes gone past, as printed
    std::vector<mem_bytes> bytes;   // each as it was on its disk then
    std::vector<int> files;         // and its file
    uint64_t offset;                // the image bytes in them
    bool total;                     // its total was printed
};

static bool refused_early;               // the set cannot be made, as known before the first write
static bool virt;                        // the image is virtual
static uint64_t image_len;               // its length
static std::vector<unsigned char> image; // its bytes, when it is not virtual
static int image_id;                     // its file, or -1
static int older_id;                     // an older file on the fixed disk, for links
static std::vector<set_state> sets;
static std::vector<int> vol_disk; // the disk each volume of the current set went to
static const uint8_t *sched, *sched_end;
static int enters;
static uint64_t volsize; // 0: fill each disk
static uint64_t new_room;
static int nsets, typed_sets;
static std::string first_name, dest_text, size_text, image_text;

// How the try at the volume due stands, since the last prompt.
static size_t seen_at;     // the transcript checked up to here
static size_t failures_at; // the host's failures checked up to here
static int creates_at;     // mem_creates at the last prompt
static int fired_at;       // mem_faults_fired then
static int expect_held;    // the volume the disk holds under the name due, or -1
static bool expect_image;  // the name due leads to the image or a copy of it
static bool eof_retry;     // the end of input came at a prompt for the same volume
static bool last_refused;  // the last try ended with the volume refused
static size_t answered_at; // the transcript's length at the last prompt answered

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

// len image bytes from at, as a file holds them.
static mem_bytes image_part(uint64_t at, uint64_t len)
{
    mem_bytes b;
    if (virt) {
        b.tail_len = len;
        b.tail_base = len ? at : 0;
    } else {
        b.head.assign(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + len));
    }
    return b;
}

static mem_bytes volume_bytes(int k, uint64_t at, uint64_t len)
{
    mem_bytes v = image_part(at, len);
    unsigned char h[14];
    memcpy(h, ".STV", 4);
    unsigned vcnt = static_cast<unsigned>(k) | (at + len == image_len ? 0x8000 : 0);
    h[4] = static_cast<unsigned char>(vcnt);
    h[5] = static_cast<unsigned char>(vcnt >> 8);
    put32(h + 6, static_cast<uint32_t>(at));
    put32(h + 10, static_cast<uint32_t>(len));
    v.head.insert(v.head.begin(), h, h + 14);
    return v;
}

static uint64_t room_of(unsigned c)
{
    unsigned r = c >> 2;
    uint64_t big = static_cast<uint64_t>(r - 15) * (r - 15) * (r - 15) * 8;
    return r == 0 ? new_room : r < 16 ? 11 + r : virt ? big << 20 : big;
}

static int new_disk(uint64_t room)
{
    mem_disk_size.push_back(room);
    return static_cast<int>(mem_disk_size.size() - 1);
}

static bool ends_with(const std::string &s, const std::string &t)
{
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

static bool has(const std::string &s, const std::string &t)
{
    return s.find(t) != std::string::npos;
}

// The payload the volume due takes from a disk of this room once its file
// is made, and the room it needs there.
static void volume_plan(uint64_t room, uint64_t rest, uint64_t *len, uint64_t *need)
{
    if (volsize) {
        *len = std::min(volsize - 14, rest);
        *need = 14 + *len;
    } else {
        *len = std::min(std::min(room > 14 ? room - 14 : 0, MAXLEN), rest);
        *need = 14 + (rest ? 1 : 0);
    }
}

// What the user finds on the disk under the name due, before the program
// looks: a whole earlier volume of the set, or the image.
static void look_at_disk()
{
    expect_held = -1;
    expect_image = false;
    if (sets.empty())
        return;
    const set_state &s = sets.back();
    int k = static_cast<int>(s.names.size());
    int id = mem_find(volume_name(k).c_str());
    if (id == -1 || mem_files[id].dir)
        return;
    const mem_file &f = mem_files[id];
    if (id == image_id || (image_id != -1 && f.on_disk == mem_files[image_id].on_disk)) {
        expect_image = true;
        return;
    }
    if (f.on_disk.head.size() < 14)
        return;
    int held = (f.on_disk.head[4] | f.on_disk.head[5] << 8) & 0x7FFF;
    if (held < k && f.on_disk == s.bytes[static_cast<size_t>(held)])
        expect_held = held;
}

// True when a line of the segment says this of some volume: checks that the
// volume it names is the one due.
static bool said(const std::string &seg, const std::string &name, const char *what)
{
    bool any = false;
    for (size_t at = seg.find(what); at != std::string::npos; at = seg.find(what, at + 1)) {
        size_t bol = seg.rfind('\n', at);
        bol = bol == std::string::npos ? 0 : bol + 1;
        // The answer typed ends a prompt's line.
        for (const char *prompt : prompts)
            if (seg.compare(bol, strlen(prompt), prompt) == 0)
                bol += strlen(prompt);
        if (seg.compare(bol, at - bol, name) != 0)
            mem_violation("a volume named in a line that is not the volume due");
        any = true;
    }
    return any;
}

enum { AT_PROMPT, AT_TOTAL, AT_IMAGE_PROMPT, AT_EXIT };

// The try at the volume due since the last prompt, from the transcript and
// the host: gone past whole, or refused with its reason and nothing left of
// it. A volume gone past is from now on kept from being replaced.
static void settle(int when)
{
    const std::string &t = mem_transcript;
    std::string seg = t.substr(seen_at);
    seen_at = t.size();
    bool wfail = false, cfail = false;
    for (size_t i = failures_at; i < mem_failures.size(); i++)
        (mem_failures[i].what == FAILED_CREATE ? cfail : wfail) = true;
    failures_at = mem_failures.size();
    bool fired = mem_faults_fired != fired_at;
    fired_at = mem_faults_fired;
    bool created = mem_creates != creates_at;
    creates_at = mem_creates;
    if (sets.empty())
        return;
    set_state &s = sets.back();
    int k = static_cast<int>(s.names.size());
    std::string name = volume_name(k);
    bool ends = when == AT_EXIT;

    if (eof_retry) {
        eof_retry = false;
        if (!ends || seg != "\nError: no disk for " + name + "\n")
            mem_violation("the end of input at a disk prompt for the same volume did not end the run there");
        return;
    }
    if (has(seg, "Error: no disk for "))
        mem_violation("no disk said where the user gave one, or not at a prompt for the same volume");

    bool not_written = said(seg, name, " could not be written to this disk\n");
    bool not_read_back = said(seg, name, " did not read back as written\n");
    bool not_created = said(seg, name, " cannot be created on this disk\n");
    bool unreadable = said(seg, name, " on this disk cannot be read\n");
    bool not_file = said(seg, name, " on this disk is not a file\n");
    bool kept = said(seg, name, " cannot be removed: keep this disk out of the set\n");
    bool held = said(seg, name, " on this disk is volume ");
    size_t nr = seg.find("no room on this disk for ");
    bool no_room = nr != std::string::npos;
    size_t written_at = seg.find("Volume file name: ");
    bool went_on = written_at != std::string::npos;
    bool after_write = not_written || not_read_back;
    bool before_write = not_created || unreadable || not_file || held || no_room;
    bool refused = after_write || before_write;
    if (when == AT_PROMPT && !refused && !went_on)
        mem_violation("a disk asked for again without a word why");
    if (when == AT_IMAGE_PROMPT && (!s.total || seg != "Image file: "))
        mem_violation("the next image asked for before the set was whole");
    if ((after_write && before_write) || (before_write && went_on) || (after_write && !went_on))
        mem_violation("a try at a volume with more than one outcome");
    if (went_on && seg.compare(written_at + 18, name.size() + 1, name + "\n") != 0)
        mem_violation("a volume written under a name the set does not give it");
    if (kept && std::find(mem_kept_names.begin(), mem_kept_names.end(), mem_normal(name.c_str())) ==
                    mem_kept_names.end())
        mem_violation("a volume said to be kept on its disk that the program did not fail to remove");
    if (held) {
        size_t at = seg.find(name + " on this disk is volume ");
        size_t num = at + name.size() + 24;
        char *end = nullptr;
        long K = strtol(seg.c_str() + num, &end, 10);
        int id = mem_find(name.c_str());
        if (end == seg.c_str() + num || strncmp(end, " of this set\n", 13) != 0 || K < 0 || K >= k ||
            id == -1 || mem_files[id].on_disk != s.bytes[static_cast<size_t>(K)])
            mem_violation("a disk refused that does not hold the earlier volume it names");
    }
    if (expect_held >= 0 && !(held && !ends) && !(fired && (unreadable || ends)))
        mem_violation("a disk that holds an earlier volume of the set not refused as holding it");
    if (expect_image && !(ends && ends_with(t, "Error: volume is the image file: " + name + "\n")) &&
        !(fired && (unreadable || ends)) && !(k == 0 && refused_early))
        mem_violation("a volume's name that leads to the image not refused");
    if (no_room) {
        // The numbers: the room the host told, within the file limit, and
        // what the volume needs.
        unsigned long long free_ = 0, need = 0;
        std::string line = seg.substr(nr, seg.find('\n', nr) - nr + 1);
        std::string want = "no room on this disk for " + name + ": ";
        const mem_file &f = mem_files[static_cast<size_t>(mem_last_create)];
        uint64_t len, needed;
        volume_plan(std::min(f.room, mem_file_limit), image_len - s.offset, &len, &needed);
        if (line.compare(0, want.size(), want) != 0 ||
            sscanf(line.c_str() + want.size(), "%llu bytes free, %llu needed\n", &free_, &need) != 2 ||
            line != want + std::to_string(free_) + " bytes free, " + std::to_string(need) + " needed\n" ||
            !created || !f.room_told || free_ != std::min(f.room, mem_file_limit) || need != needed ||
            free_ >= need)
            mem_violation("no room said of a disk that has room, or with the wrong figures");
    }
    if (wfail && !ends && !not_written)
        mem_violation("a failed write, sync or close passed over");
    if (cfail && !ends && !not_created)
        mem_violation("a failed create passed over");
    if (not_written && !wfail)
        mem_violation("a volume said not written where every write, sync and close succeeded");

    // What the program made in this try and did not go past is gone again,
    // or the program tried to take it off and said so when it could not.
    bool past = went_on && !after_write && !ends;
    if (created && !past) {
        int e = mem_find_entry(name.c_str());
        bool named = e != -1 && mem_entries[static_cast<size_t>(e)].file == mem_last_create;
        bool tried = std::find(mem_kept_names.begin(), mem_kept_names.end(), mem_normal(name.c_str())) !=
                     mem_kept_names.end();
        if (named && !tried)
            mem_violation("a volume that failed left on its disk");
        if (named && !ends && !kept)
            mem_violation("a volume that failed left on its disk without a word");
    }
    last_refused = refused && !ends;
    if (!past)
        return;

    int id = mem_find(name.c_str());
    if (id == -1)
        mem_violation("a volume gone past that is not on its disk");
    if (wfail || cfail)
        mem_violation("a failed write, sync, close or create passed over");
    mem_file &f = mem_files[id];
    if (f.on_disk.size() < 14)
        mem_violation("a volume gone past without its header");
    uint64_t len = f.on_disk.size() - 14, rest = image_len - s.offset;
    if (len > rest)
        mem_violation("a volume longer than the rest of the image");
    if (len < rest) {
        if (when == AT_TOTAL)
            mem_violation("a total printed before the whole image was in the volumes");
        uint64_t want = volsize;
        if (!volsize) {
            if (!f.room_told)
                mem_violation("a volume that fills its disk without asking its room");
            want = std::min(std::min(f.room, mem_file_limit), MAXLEN + 14);
        }
        if (f.on_disk.size() != want)
            mem_violation("a volume but the last that is not the size asked for or its disk's room");
    } else if (when != AT_TOTAL) {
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
    sets.push_back(set_state{{}, {}, {}, 0, false});
    vol_disk.clear();
    last_refused = false;
    for (mem_file &f : mem_files)
        f.guarded = false; // a new set may replace the last one's volumes
}

static void printed()
{
    const std::string &t = mem_transcript;
    size_t at = t.find("Total bytes = ", seen_at);
    if (at == std::string::npos || !ends_with(t, "\n\n"))
        return;
    settle(AT_TOTAL);
    set_state &s = sets.back();
    size_t v = t.rfind("\nVolumes = ", at);
    if (v == std::string::npos || s.total)
        mem_violation("a total without the number of volumes, or twice");
    if (strtoul(t.c_str() + v + 11, nullptr, 10) != s.names.size() ||
        strtoull(t.c_str() + at + 14, nullptr, 10) != image_len || s.offset != image_len)
        mem_violation("a total that is not the set's");
    s.total = true;
}

// The user types text; what the program has not read yet stays first.
static void type(const std::string &line)
{
    static std::string stream;
    std::string rest(reinterpret_cast<const char *>(mem_stdin), mem_stdin_len);
    stream = rest + line;
    mem_stdin = reinterpret_cast<const unsigned char *>(stream.data());
    mem_stdin_len = stream.size();
}

// The disk the user puts in at a disk prompt, from the schedule, and the
// text typed before ENTER.
struct choice {
    unsigned c;
    std::string text;
};
static choice next_choice(const uint8_t *&p)
{
    choice ch{0, ""};
    for (;;) {
        ch.c = p < sched_end ? *p++ : 0;
        if ((ch.c & 3) != SAME_DISK || !(ch.c >> 2 & 1))
            return ch;
        ch.text = texts[ch.c >> 3 & 3];
    }
}

static void put_in_disk(const choice &ch)
{
    const set_state &s = sets.back();
    int k = static_cast<int>(s.names.size());
    unsigned m = ch.c >> 2;
    std::string name = volume_name(k);
    switch (ch.c & 3) {
    case NEW_DISK:
        mem_drive = new_disk(room_of(ch.c));
        break;
    case SAME_DISK:
        if (m == 0)
            break;
        mem_drive = new_disk(new_room);
        if (mem_find_entry(name.c_str()) == -1) {
            int d = mem_disk_of(mem_normal(name.c_str()));
            unsigned back = m >> 1;
            if (back == COPY_IMAGE && image_id != -1)
                mem_add_file(d, name.c_str(), mem_files[static_cast<size_t>(image_id)].on_disk);
            else if (back == LINK_OLDER)
                mem_add_entry(d, name.c_str(), older_id, true);
            else if (back <= static_cast<unsigned>(k))
                mem_add_entry(d, name.c_str(), s.files[k - back], true);
            else if (image_id != -1)
                mem_add_entry(d, name.c_str(), image_id, true);
        }
        break;
    case BACK_DISK: {
        int back = m ? static_cast<int>(m) : 10;
        if (k >= back && vol_disk[static_cast<size_t>(k - back)] != 0)
            mem_drive = vol_disk[static_cast<size_t>(k - back)];
        else
            mem_drive = new_disk(room_of(ch.c));
        break;
    }
    case OLDER_FILE:
        mem_drive = new_disk(room_of(ch.c) + sizeof older);
        mem_add_file(mem_drive, name.c_str(), older, sizeof older);
        break;
    }
}

static void answer()
{
    const std::string &t = mem_transcript;
    if (t.size() == answered_at)
        return; // the program reads on at the same prompt
    answered_at = t.size();
    if (ends_with(t, "Press ENTER when ready...")) {
        settle(AT_PROMPT);
        size_t p = t.rfind("\nInsert a disk for ");
        if (p == std::string::npos)
            mem_violation("a disk prompt that names no volume");
        std::string asked = t.substr(p + 19, t.size() - p - 19 - 26);
        if (sets.empty() || asked != volume_name(static_cast<int>(sets.back().names.size())))
            mem_violation("a disk asked for under another name than the volume due");
        choice ch = next_choice(sched);
        put_in_disk(ch);
        if (enters > 0) {
            enters--;
            type(ch.text + "\n");
        } else if (mem_stdin_len == 0 && last_refused) {
            eof_retry = true;
        }
        look_at_disk();
    } else if (ends_with(t, "Image file: ")) {
        settle(AT_IMAGE_PROMPT);
        if (typed_sets < nsets) {
            typed_sets++;
            begin_set();
            if (typed_sets > 1)
                mem_drive = new_disk(new_room); // the next set starts on a new disk
            type(image_text + "\n");
        } else {
            type("\n");
        }
    } else if (ends_with(t, "Destination directory: ")) {
        type(dest_text + "\n");
    } else if (ends_with(t, "Volume size: ")) {
        type(size_text + "\n");
        look_at_disk(); // the set's first volume comes next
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
    mem_image_bytes = virt ? nullptr : image.empty() ? &none : image.data();
    mem_image_len = image_len;
    mem_insert_disk = [](int k) {
        mem_disk_name[0] = 0;
        mem_disk_entry = MEM_NONE;
        if (k >= static_cast<int>(cur->names.size()))
            return;
        snprintf(mem_disk_name, MEM_NAMECAP, "%s", cur->names[static_cast<size_t>(k)].c_str());
        int node = k == 0 ? 1 : 2;
        mem_disk_entry = node;
        const mem_bytes &b = cur->bytes[static_cast<size_t>(k)];
        mem_nodes[node] = mem_node{b.head.data(), b.head.size(), b.tail_len, b.tail_base, true, false};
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
        std::string total = "Total bytes = " + std::to_string(image_len) + "\n";
        if (r - 1 != 0 || got != image_len || mem_transcript.find(total) == std::string::npos)
            mem_violation("a set with its total that does not merge back to the image");
    } else if (r - 1 != 1 || got != s.offset) {
        mem_violation("the volumes of a failed set do not merge to the image's start");
    }
}

// What a clean run must print for one set when every disk put in is a new
// one (or all volumes are on the fixed disk), from the prompts' schedule at
// p and the ENTERs left: PLAN_MAKES with the payload lengths, PLAN_FAILS
// when the set cannot be made; PLAN_UNKNOWN when a disk is not a new one.
enum { PLAN_MAKES, PLAN_FAILS, PLAN_UNKNOWN };
static int clean_plan(bool on_drive, uint64_t first_room, const uint8_t *&p, int &left,
                      std::vector<uint64_t> &lens, std::string &want)
{
    lens.clear();
    uint64_t rest = image_len, fixed_used = 0, room = first_room;
    for (int k = 0;;) {
        std::string name = volume_name(k);
        bool done = false;
        if (!on_drive && k >= 11) {
            // The names come round on a disk that cannot change.
            want += name + " on this disk is volume " + std::to_string(k - 10) + " of this set\n";
        } else {
            if (!on_drive)
                room = new_room - std::min(new_room, fixed_used);
            room = std::min(room, mem_file_limit);
            uint64_t len, need;
            volume_plan(room, rest, &len, &need);
            if (room < need) {
                want += "no room on this disk for " + name + ": " + std::to_string(room) + " bytes free, " +
                        std::to_string(need) + " needed\n";
            } else if (len < rest && k == 0x7FFF) {
                want += "Error: too many volumes\n";
                return PLAN_FAILS;
            } else {
                want += "Volume file name: " + name + "\n";
                lens.push_back(len);
                fixed_used += 14 + len;
                rest -= len;
                if (rest == 0)
                    return PLAN_MAKES;
                k++;
                done = true;
            }
        }
        want += "\nInsert a disk for " + volume_name(k) + "\nPress ENTER when ready...";
        if (left > 0) {
            left--;
        } else if (!done) {
            want += "\nError: no disk for " + name + "\n";
            return PLAN_FAILS;
        }
        choice ch = next_choice(p);
        unsigned kind = ch.c & 3, m = ch.c >> 2;
        if (on_drive && kind != NEW_DISK && kind != OLDER_FILE)
            return PLAN_UNKNOWN;
        if (!on_drive && kind == SAME_DISK && m != 0)
            return PLAN_UNKNOWN; // a link or a copy under the name due
        room = room_of(ch.c) + (kind == OLDER_FILE ? sizeof older : 0);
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
    virt = link == 12 && seed == 0xFF;
    mem_split_virtual = virt;
    unsigned room16 = p[6] | p[7] << 8;
    new_room = virt     ? (room16 ? static_cast<uint64_t>(room16) << 20 : 5ull << 30)
               : room16 ? room16
                        : 1ull << 30;
    uint64_t limit = 14 + static_cast<uint64_t>(p[8]) * p[8];
    mem_file_limit = p[8] == 0 ? UINT64_MAX >> 1 : virt ? limit << 20 : limit;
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

    image.clear();
    if (virt) {
        image_len = MAXLEN - 1000 + ilen % 4001;
    } else {
        image_len = ilen;
        image.resize(ilen);
        uint32_t x = seed * 0x9E3779B9u + 1;
        for (size_t i = 0; i < ilen; i++) {
            x = x * 1664525u + 1013904223u;
            image[i] = static_cast<unsigned char>(x >> 24);
        }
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
    new_disk(new_room + image_len + sizeof older);
    mem_drive = new_disk(new_room + (older_first && on_drive ? sizeof older : 0));
    image_id = -1;
    if (imagekinds[img] == 0) {
        image_id = mem_add_file(0, image_text.c_str(), image_part(0, image_len));
        mem_files[static_cast<size_t>(image_id)].image = true;
    } else if (imagekinds[img] == 2) {
        mem_files[static_cast<size_t>(mem_add_file(0, image_text.c_str(), nullptr, 0))].dir = true;
    }
    older_id = mem_add_file(0, "d/older", older, sizeof older);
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
        vols = image_len == 0 ? 1 : (image_len - 1) / (volsize - 14) + 1;
    refused_early = imagekinds[img] != 0 || (!size_text.empty() && !volsize) || !dest_ok || vols > 0x8000 ||
                    (linked >= 0 && static_cast<uint64_t>(linked) < std::min<uint64_t>(vols, 11));
    bool refused = refused_early;
    // A second set starts on a new disk, with the prompts after the first's.
    std::vector<uint64_t> lens, lens2;
    std::string want;
    const uint8_t *plan_at = sched;
    int left = enters;
    uint64_t first_room = new_room + (older_first && on_drive ? sizeof older : 0);
    int plan = refused ? PLAN_UNKNOWN : clean_plan(on_drive, first_room, plan_at, left, lens, want);
    if (plan == PLAN_MAKES && nsets == 2) {
        std::string want2;
        int plan2 = clean_plan(on_drive, new_room, plan_at, left, lens2, want2);
        plan = plan2 == PLAN_MAKES ? PLAN_MAKES : PLAN_UNKNOWN;
    }

    sets.clear();
    typed_sets = 0;
    seen_at = failures_at = answered_at = 0;
    creates_at = fired_at = 0;
    expect_held = -1;
    expect_image = eof_retry = last_refused = false;
    mem_answer = answer;
    mem_printed = printed;
    static char a0[] = "kolsplit", a1[MEM_NAMECAP], a2[MEM_NAMECAP], a3[32];
    snprintf(a1, sizeof a1, "%s", image_text.c_str());
    snprintf(a2, sizeof a2, "%s", dest_text.c_str());
    snprintf(a3, sizeof a3, "%s", size_text.c_str());
    char *argv[] = {a0, a1, a2, a3, nullptr};
    int argc = start == 0 ? 4 : start == 1 ? 3 : start == 2 ? 2 : 1;
    argv[argc] = nullptr;
    if (start < 3) {
        begin_set();
        if (start < 2)
            look_at_disk();
    }
    int status = run_split(argc, argv);
    settle(AT_EXIT);

    static const bool show = getenv("KOLDERN_FUZZ_SHOW") != nullptr;
    if (show)
        fprintf(
            stderr,
            "%s[status %d, image %llu bytes, refused %d, clean plan %d of %zu volumes, faults fired %d]\n",
            mem_transcript.c_str(), status, static_cast<unsigned long long>(image_len), refused, plan,
            lens.size(), mem_faults_fired);
    if (status != 0 && status != 1)
        mem_violation("an exit status other than 0 or 1");
    int totals = 0;
    for (const set_state &s : sets)
        totals += s.total;
    if (status == 0 && (totals != static_cast<int>(sets.size()) || (start == 3 && typed_sets < nsets)))
        mem_violation("status 0 without the total of every set");
    if (status == 1) {
        const std::string &t = mem_transcript;
        size_t bol = t.size() < 2 ? 0 : t.rfind('\n', t.size() - 2);
        std::string last = t.substr(bol == std::string::npos ? 0 : bol + 1);
        for (const char *prompt : prompts)
            if (last.compare(0, strlen(prompt), prompt) == 0)
                last.erase(0, strlen(prompt));
        if (!ends_with(t, "\n") || (last.compare(0, 7, "Error: ") != 0 && last != "Read error\n"))
            mem_violation("status 1 without an error as the last line");
    }
    for (const mem_file &f : mem_files)
        if (f.image && f.on_disk != image_part(0, image_len))
            mem_violation("the image changed");
    // Every file the program made has one of the set's names, and holds a
    // volume the set went past, or was to be taken off its disk.
    std::string ours[11];
    for (int k = 0; k < 11; k++)
        ours[k] = mem_normal(volume_name(k).c_str());
    std::vector<bool> gone_past(mem_files.size());
    for (const set_state &s : sets)
        for (int id : s.files)
            gone_past[static_cast<size_t>(id)] = true;
    for (const mem_entry &e : mem_entries) {
        if (e.file == -1 || e.symlink || !mem_files[static_cast<size_t>(e.file)].written)
            continue;
        const mem_file &f = mem_files[static_cast<size_t>(e.file)];
        if (std::find(ours, ours + 11, e.name) == ours + 11)
            mem_violation("a file created that is not a volume of the set");
        bool header = f.on_disk.size() >= 14 && memcmp(f.on_disk.head.data(), ".STV", 4) == 0;
        if (header && !gone_past[static_cast<size_t>(e.file)] &&
            std::find(mem_kept_names.begin(), mem_kept_names.end(), e.name) == mem_kept_names.end())
            mem_violation("a volume that was not gone past left on its disk");
    }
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
            if (mem_files[static_cast<size_t>(s.files[k])].on_disk != s.bytes[k])
                mem_violation("a volume not whole at the end of the run");
    }
    if (mem_faults_fired == 0 && !refused && plan != PLAN_UNKNOWN) {
        bool can = plan == PLAN_MAKES;
        if (can && (status != 0 || totals != nsets))
            mem_violation("a clean run that can make the set did not");
        if (!can && (status != 1 || totals != 0))
            mem_violation("a clean run that cannot make the set did not fail");
        if (start < 2) {
            // The whole dialogue, as it must be.
            std::string banner = "KOLSPLIT - Split .ST file into .STV volumes\nVersion 1.00\n\n";
            uint64_t total = 0;
            for (uint64_t len : lens)
                total += len;
            if (can)
                want += "\nVolumes = " + std::to_string(lens.size()) +
                        "\nTotal bytes = " + std::to_string(total) + "\n\n";
            if (mem_transcript != banner + want)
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
