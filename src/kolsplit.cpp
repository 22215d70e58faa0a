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
static uint64_t imagestamp;      // its last change, when the split began
static uint64_t volsize;         // most bytes of a volume file, header included; 0: fill each disk
static uint64_t tbytes;          // image bytes in the volumes written so far
static int16_t vcnt;             // index of the volume being written

[[noreturn]] static void fail(const char *what, const char *name)
{
    sys_print("Error: %s%s\n", what, name);
    sys_exit(1);
}

// Ends the run when the image is not what it was when the split began: the
// set would hold pieces of two images, or of one that has grown since.
static void check_image_unchanged()
{
    uint64_t size, stamp;
    if (sys_file_size(ih, &size) != 0 || sys_file_stamp(ih, &stamp) != 0 || size != imagesize ||
        stamp != imagestamp)
        fail(imagename, " changed while it was split");
}

// A read of the image that failed: it may have been cut short meanwhile.
[[noreturn]] static void image_read_err()
{
    check_image_unchanged();
    read_err();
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

// Asks for one disk; false at the end of input. The whole line answers it:
// text typed before ENTER must not answer the next prompt too.
static bool ask_disk()
{
    char ans[ANSWERCAP];
    sys_print("\nInsert a disk for %s\nPress ENTER when ready...", srcname);
    for (bool any = false;; any = true) {
        memset(ans, 0, sizeof ans);
        get_line(ans, sizeof ans);
        // A zero byte typed may stand before the line break.
        for (char c : ans)
            if (c == '\n')
                return true;
        if (ans[0] == 0)
            return any; // the end of input, after text typed or not
    }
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

// What a file of a volume's name may be.
enum { FREE, IMAGE, HELD, UNREADABLE };

// The file open on h, at its start: the image (its size and its bytes,
// which a second spelling on a file system that folds case, another drive
// letter or a network mount shows where the system's identity does not);
// a volume this run has written (its header names an earlier volume, and
// its payload is the image's bytes at that volume's place), with its index
// in *index; UNREADABLE when it cannot be read to tell, so that it may be
// either; FREE when it is neither and may be replaced.
static int examine(int h, int *index)
{
    uint64_t size;
    if (sys_file_size(h, &size) == 0 && size == imagesize) {
        if (sys_seek(ih, 0) != 0)
            image_read_err();
        int same = same_bytes(h, ih, size, buffer);
        if (same != 0)
            return same > 0 ? IMAGE : UNREADABLE;
        if (sys_seek(h, 0) != 0)
            return UNREADABLE;
    }
    unsigned char raw[HEADERSIZE];
    long n = sys_read(h, raw, sizeof raw);
    if (n < 0)
        return UNREADABLE;
    stvheader v;
    decode_header(raw, &v);
    int k = v.vcnt & ~LASTVOL;
    // Only a volume before this one can be on the disk by mistake; it is
    // never the last.
    if (n != sizeof raw || memcmp(raw, ".STV", 4) != 0 || (v.vcnt & LASTVOL) || k >= vcnt)
        return FREE;
    // Its place in the image: the point is the offset modulo 2^32, and a
    // volume of a fixed size starts at a multiple of its payload.
    bool first = true;
    for (uint64_t at = v.cont; at + v.len <= tbytes; at += 0x100000000u) {
        if (volsize && at != static_cast<uint64_t>(k) * (volsize - HEADERSIZE))
            continue;
        if (!first && sys_seek(h, HEADERSIZE) != 0)
            return UNREADABLE;
        first = false;
        if (sys_seek(ih, at) != 0)
            image_read_err();
        int same = same_bytes(h, ih, v.len, buffer);
        if (same < 0)
            return UNREADABLE;
        if (same) {
            *index = k;
            return HELD;
        }
    }
    return FREE;
}

// What the file of this name is, read through a link too; FREE when there
// is none. A header is read only where a file of the name exists.
static int in_place(const char *name, int *index)
{
    if (sys_same_file(ih, name))
        return IMAGE;
    int h = sys_open_nowait(name);
    if (h == -1)
        return FREE;
    int found = examine(h, index);
    sys_close(h);
    return found;
}

// Takes the volume off the disk again, written in part or not as it should
// be, so that no bad copy can be merged later.
static void remove_volume()
{
    if (sys_remove(srcname) != 0)
        sys_print("%s cannot be removed: keep this disk out of the set\n", srcname);
}

// The disk could not take the volume written on h: says so, and takes away
// what was written. The same volume is then asked for again.
static int64_t spoilt(int h)
{
    sys_close(h);
    sys_print("%s could not be written to this disk\n", srcname);
    remove_volume();
    return -1;
}

// A read of the image failed while the volume was written or read back on
// h: the volume, not known to be whole, is taken off the disk, and the run
// ends.
[[noreturn]] static void abandon(int h)
{
    sys_close(h);
    remove_volume();
    image_read_err();
}

// Copies len bytes of the image from tbytes on to h, after the header;
// false when a write fails. A failed read of the image ends the run, and
// takes the volume begun off the disk.
static bool copy_image(int h, uint64_t len)
{
    bool read = sys_seek(ih, tbytes) == 0;
    uint64_t at = HEADERSIZE; // where the volume's next byte goes
    while (read && len != 0) {
        uint16_t u = static_cast<uint16_t>(len < BUFSIZE ? len : sys_transfer_size(at, BUFSIZE));
        read = sys_read(ih, buffer, u) == u;
        if (read && sys_write(h, buffer, u) != u)
            return false;
        len -= u;
        at += u;
    }
    if (!read)
        abandon(h);
    return true;
}

// Reads the volume back from the disk and compares it with its header and
// the image's bytes: the volume into one half of the buffer, the image into
// the other, each in transfers of its own that end where its system moves
// whole blocks (the header puts the two files' offsets apart), compared as
// far as both halves go; true when it is whole.
static bool reads_back(const unsigned char *raw, uint64_t len)
{
    int h = sys_open_uncached(srcname);
    if (h == -1)
        return false;
    bool same = sys_read(h, buffer, HEADERSIZE) == HEADERSIZE && memcmp(buffer, raw, HEADERSIZE) == 0;
    if (same && sys_seek(ih, tbytes) != 0)
        abandon(h);
    // Offsets in the payload: the bytes compared, and where each half's
    // bytes start and end.
    uint64_t done = 0, vstart = 0, vend = 0, istart = 0, iend = 0;
    while (same && done != len) {
        uint64_t left = len - done;
        if (iend == done) {
            auto u = static_cast<uint16_t>(left < HALF ? left : sys_transfer_size(tbytes + done, HALF));
            if (sys_read(ih, buffer + HALF, u) != u)
                abandon(h);
            istart = done;
            iend = done + u;
        }
        if (vend == done) {
            auto u = static_cast<uint16_t>(left < HALF ? left : sys_transfer_size(HEADERSIZE + done, HALF));
            same = sys_read(h, buffer, u) == u;
            vstart = done;
            vend = done + u;
        }
        uint64_t end = vend < iend ? vend : iend;
        same = same && memcmp(buffer + (done - vstart), buffer + HALF + (done - istart), end - done) == 0;
        done = end;
    }
    // Nothing may follow the payload.
    same = same && sys_read(h, buffer, 1) == 0;
    sys_close(h);
    return same;
}

// Writes the volume vcnt to the disk in the drive and reads it back; returns
// its payload length, or -1 when the disk cannot take it and another must be
// put in first.
static int64_t write_volume()
{
    int k = 0;
    switch (in_place(srcname, &k)) {
    case IMAGE: // creating a volume must never destroy the image
        fail("volume is the image file: ", srcname);
    case HELD:
        sys_print("%s on this disk is volume %d of this set\n", srcname, k);
        return -1;
    case UNREADABLE:
        sys_print("%s on this disk cannot be read\n", srcname);
        return -1;
    }
    int h = sys_create_nowait(srcname);
    if (h == -1) {
        sys_print("%s cannot be created on this disk\n", srcname);
        return -1;
    }
    uint64_t size;
    if (sys_file_size(h, &size) != 0) {
        sys_close(h); // a FIFO or a device, which is not ours to remove
        sys_print("%s on this disk is not a file\n", srcname);
        return -1;
    }
    // Measured now that the file is there and empty: a disk that held an
    // older volume of this name has its room back.
    // With a fixed size the bytes the volume needs are known first: a
    // system slow to count its room may tell just that there are enough.
    uint64_t rest = imagesize - tbytes;
    uint64_t len = volsize - HEADERSIZE;
    uint64_t enough = volsize ? HEADERSIZE + (len < rest ? len : rest) : ~uint64_t{0};
    uint64_t room = 0;
    bool told = sys_room(h, &room, enough) == 0;
    if (told && room > sys_file_limit())
        room = sys_file_limit();
    if (volsize == 0) {
        if (!told) {
            sys_close(h);
            sys_remove(srcname);
            fail("cannot tell the room left for ", srcname);
        }
        len = room > HEADERSIZE ? room - HEADERSIZE : 0;
        if (len > MAXLEN)
            len = MAXLEN;
    }
    bool last = len >= rest;
    if (last)
        len = rest;
    // A fixed size is known to fit before its first byte is written; a
    // filled disk takes a header and at least one byte.
    uint64_t need = HEADERSIZE + (volsize ? len : (rest ? 1 : 0));
    if (told && room < need) {
        sys_close(h);
        sys_print("no room on this disk for %s: %llu bytes free, %llu needed\n", srcname,
                  static_cast<unsigned long long>(room), static_cast<unsigned long long>(need));
        remove_volume();
        return -1;
    }
    if (!last && vcnt == MAXVOLS - 1) {
        sys_close(h);
        sys_remove(srcname);
        fail("too many volumes", "");
    }
    sys_print("Volume file name: %s\n", srcname);
    unsigned char raw[HEADERSIZE];
    make_header(static_cast<uint32_t>(len), last, raw);
    if (sys_write(h, raw, sizeof raw) != sizeof raw || !copy_image(h, len))
        return spoilt(h);
    // The disk comes out after this volume: every byte must be on it.
    if (sys_sync(h) != 0)
        return spoilt(h);
    if (sys_close(h) != 0) {
        sys_print("%s could not be written to this disk\n", srcname);
        remove_volume();
        return -1;
    }
    if (!reads_back(raw, len)) {
        sys_print("%s did not read back as written\n", srcname);
        remove_volume();
        return -1;
    }
    return static_cast<int64_t>(len);
}

// Checks all that can be known before the first write.
static void check_set()
{
    tbytes = 0;
    vcnt = 0;
    ih = sys_open_nowait(imagename);
    if (ih == -1)
        fail("cannot open ", imagename);
    if (sys_file_size(ih, &imagesize) != 0 || sys_file_stamp(ih, &imagestamp) != 0)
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
    make_dest_name(".STV");
    copy_name(srcname, destname);
    snl = static_cast<uint16_t>(strlen(srcname) - 1);
    // None of the names the set will use may be the image: the first and
    // the ten that the stepping goes round.
    for (uint64_t k = 0; k < vols && k < 11; k++) {
        int index;
        if (in_place(srcname, &index) == IMAGE)
            fail("volume is the image file: ", srcname);
        next_volume_name();
    }
    copy_name(srcname, destname);
}

// Splits the image into the set, one volume to a disk.
static void split_image()
{
    check_set();
    for (;;) {
        int64_t len = write_volume();
        if (len < 0) {
            // The same volume again, on another disk.
            if (!ask_disk()) {
                sys_print("\n");
                fail("no disk for ", srcname);
            }
            continue;
        }
        tbytes += static_cast<uint64_t>(len);
        if (tbytes == imagesize)
            break;
        next_volume_name();
        vcnt++;
        ask_disk();
    }
    check_image_unchanged();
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
