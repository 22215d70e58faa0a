// kolsplit: split one .ST disk image into a chain of .STV volume files that
// koldern merges back, one volume to a disk.
#include "names.h"
#include "platform.h"
#include "prompts.h"
#include "stvheader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static const uint16_t HALF = BUFSIZE / 2;   // a read-back compares two halves
static const uint64_t MAXLEN = 0xFFFFFFFFu; // the most payload a header can carry
static const int MAXVOLS = 0x8000;          // volume indexes 0 to 32767

static char *buffer;             // disk buffer; every byte written or read back passes through it
static char imagename[NAMECAP];  // the image as named, for messages
static char sizetext[ANSWERCAP]; // the volume size as given; empty: fill each disk
static int ih;                   // the image, open for reading
static uint64_t imagesize;       // its bytes
static uint64_t volsize;         // most bytes of a volume file, header included; 0: fill each disk
static uint64_t tbytes;          // image bytes in the volumes written so far
static int16_t vcnt;             // index of the volume being written
// The headers of the last ten volumes written: a name comes round again
// every ten volumes, and a disk that still holds one of them was not changed.
static unsigned char sent[10][HEADERSIZE];

[[noreturn]] static void fail(const char *what, const char *name)
{
    sys_print("Error: %s%s\n", what, name);
    sys_exit(1);
}

// A size is decimal digits, with K or M for KiB or MiB: the most bytes a
// volume file may take, header included. Anything else, 0 included, is 0.
static uint64_t parse_size(const char *s)
{
    uint64_t v = 0;
    const char *p = s;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (v > (MAXLEN + HEADERSIZE) / 10)
            return 0; // far past any size a header can carry
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p == s)
        return 0;
    if ((*p == 'K' || *p == 'k') && p[1] == 0)
        v <<= 10;
    else if ((*p == 'M' || *p == 'm') && p[1] == 0)
        v <<= 20;
    else if (*p != 0)
        return 0;
    return v;
}

// Asks for one disk; false at the end of input.
static bool ask_disk()
{
    char ans[2] = "";
    sys_print("\nInsert a disk for %s\nPress ENTER when ready...", srcname);
    get_line(ans, sizeof ans);
    return ans[0] != 0;
}

// The header of the volume being written, with len payload bytes.
static void make_header(uint32_t len, bool last, unsigned char *raw)
{
    static const unsigned char id[HEADERSIZE] = {'.', 'S', 'T', 'V'};
    stvheader h;
    decode_header(id, &h); // the identifier as a header holds it
    h.vcnt = static_cast<int16_t>(vcnt | (last ? LASTVOL : 0));
    h.cont = static_cast<uint32_t>(tbytes); // the offset modulo 2^32, as it is checked
    h.len = len;
    encode_header(&h, raw);
}

// Whether the disk in the drive holds, under this volume's name, the volume
// of this run whose name it was ten volumes ago.
static bool holds_earlier_volume()
{
    if (vcnt < 11)
        return false;
    int h = sys_open_nowait(srcname);
    if (h == -1)
        return false;
    unsigned char raw[HEADERSIZE];
    bool same = sys_read(h, raw, sizeof raw) == sizeof raw && memcmp(raw, sent[vcnt % 10], sizeof raw) == 0;
    sys_close(h);
    return same;
}

// Copies len bytes of the image from tbytes on to h, after the header.
static void copy_image(int h, uint64_t len)
{
    if (sys_seek(ih, tbytes) != 0)
        read_err();
    while (len != 0) {
        uint16_t u = len < BUFSIZE ? static_cast<uint16_t>(len) : BUFSIZE;
        if (sys_read(ih, buffer, u) != u)
            read_err();
        if (sys_write(h, buffer, u) != u)
            write_err();
        len -= u;
    }
}

// Reads the volume back from the disk and compares it with its header and
// the image's bytes, half of the buffer each; true when it is whole.
static bool reads_back(const unsigned char *raw, uint64_t len)
{
    int h = sys_open_uncached(srcname);
    if (h == -1)
        return false;
    bool same = sys_read(h, buffer, HEADERSIZE) == HEADERSIZE && memcmp(buffer, raw, HEADERSIZE) == 0;
    if (same && sys_seek(ih, tbytes) != 0)
        read_err();
    while (same && len != 0) {
        uint16_t u = len < HALF ? static_cast<uint16_t>(len) : HALF;
        if (sys_read(ih, buffer + HALF, u) != u)
            read_err();
        same = sys_read(h, buffer, u) == u && memcmp(buffer, buffer + HALF, u) == 0;
        len -= u;
    }
    // Nothing may follow the payload.
    same = same && sys_read(h, buffer, 1) == 0;
    sys_close(h);
    return same;
}

// Writes the volume vcnt to the disk in the drive and reads it back; returns
// its payload length, or -1 when the disk must be changed first.
static int64_t write_volume()
{
    if (holds_earlier_volume()) {
        sys_print("%s on this disk is volume %d of this set\n", srcname, vcnt - 10);
        return -1;
    }
    // Creating a volume must never destroy the image.
    if (sys_same_file(ih, srcname))
        fail("volume is the image file: ", srcname);
    int h = sys_create_nowait(srcname);
    if (h == -1)
        fail("cannot create ", srcname);
    uint64_t size;
    if (sys_file_size(h, &size) != 0)
        fail("not a file: ", srcname);
    uint64_t rest = imagesize - tbytes;
    uint64_t room = volsize;
    if (room == 0) {
        // Measured now that the file is there and empty: a disk that held
        // an older volume of this name has its room back.
        if (sys_room(h, &room) != 0)
            fail("cannot tell the room left for ", srcname);
        if (room > sys_file_limit())
            room = sys_file_limit();
        if (room < HEADERSIZE + (rest ? 1 : 0))
            fail("no room on the disk for ", srcname);
    }
    uint64_t len = room - HEADERSIZE;
    if (len > MAXLEN)
        len = MAXLEN;
    bool last = len >= rest;
    if (last)
        len = rest;
    else if (vcnt == MAXVOLS - 1)
        fail("too many volumes", "");
    sys_print("Volume file name: %s\n", srcname);
    unsigned char raw[HEADERSIZE];
    make_header(static_cast<uint32_t>(len), last, raw);
    if (sys_write(h, raw, sizeof raw) != sizeof raw)
        write_err();
    copy_image(h, len);
    // The disk comes out after this volume: every byte must be on it.
    if (sys_sync(h) != 0 || sys_close(h) != 0)
        write_err();
    if (!reads_back(raw, len)) {
        sys_print("%s did not read back as written\n", srcname);
        return -1;
    }
    memcpy(sent[vcnt % 10], raw, sizeof raw);
    return static_cast<int64_t>(len);
}

// Checks all that can be known before the first write.
static void check_set()
{
    ih = sys_open_nowait(imagename);
    if (ih == -1)
        fail("cannot open ", imagename);
    if (sys_file_size(ih, &imagesize) != 0)
        fail("not a file: ", imagename);
    volsize = 0;
    if (sizetext[0]) {
        volsize = parse_size(sizetext);
        if (volsize <= HEADERSIZE || volsize - HEADERSIZE > MAXLEN || volsize > sys_file_limit())
            fail("invalid volume size: ", sizetext);
    }
    if (!sys_is_dir(destname))
        fail("no such directory: ", destname);
    uint64_t vols = MAXVOLS; // when the disks are filled, any name may come
    if (volsize) {
        uint64_t per = volsize - HEADERSIZE;
        vols = imagesize == 0 ? 1 : (imagesize - 1) / per + 1;
        if (vols > MAXVOLS)
            fail("too many volumes", "");
    }
    // The volume names, from the image's base name in the destination.
    copy_name(srcname, imagename);
    make_dest_name();
    size_t n = strlen(destname);
    if (n + 2 > NAMECAP)
        fail("name too long: ", destname);
    destname[n] = 'V';
    destname[n + 1] = 0;
    copy_name(srcname, destname);
    snl = static_cast<uint16_t>(n);
    // None of the names the set will use may be the image: the first and
    // the ten that the stepping goes round.
    for (uint64_t k = 0; k < vols && k < 11; k++) {
        if (sys_same_file(ih, srcname))
            fail("volume is the image file: ", srcname);
        next_volume_name();
    }
    copy_name(srcname, destname);
}

// Splits the image into the set, one volume to a disk.
static void split_image()
{
    check_set();
    tbytes = 0;
    vcnt = 0;
    for (;;) {
        int64_t len = write_volume();
        if (len < 0) {
            // The same volume again, on another disk.
            if (!ask_disk())
                sys_exit(1);
            continue;
        }
        tbytes += static_cast<uint64_t>(len);
        if (tbytes == imagesize)
            break;
        next_volume_name();
        vcnt++;
        ask_disk();
    }
    sys_close(ih);
    sys_print("\nVolumes = %d\nTotal bytes = %llu\n\n", vcnt + 1, static_cast<unsigned long long>(tbytes));
}

// Asks for what the command line lacks; an empty image name ends the program.
static void get_image()
{
    sys_print("Image file: ");
    get_answer(imagename);
    if (!imagename[0])
        sys_exit(0);
}

static void get_size()
{
    sys_print("Volume size: ");
    get_answer(sizetext);
}

int main(int argc, char **argv)
{
    sys_init();
    sys_verify_writes();
    buffer = start_program("KOLSPLIT - Split .ST file into .STV volumes");
    do {
        if (argc >= 3) {
            copy_name(imagename, argv[1]);
            copy_name(destname, argv[2]);
            sizetext[0] = 0;
            if (argc >= 4) {
                if (strlen(argv[3]) >= sizeof sizetext)
                    fail("invalid volume size: ", argv[3]);
                strcpy(sizetext, argv[3]);
            }
        } else {
            if (argc == 2)
                copy_name(imagename, argv[1]);
            else
                get_image();
            get_dest_path();
            get_size();
        }
        split_image();
    } while (argc <= 1);
    sys_exit(0);
}
