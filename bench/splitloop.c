/* The limit for a split through 32000-byte chunks, durable on the disk: for
 * each volume, its 14-byte header, then one read of the image and one write
 * per chunk; the volume synced and closed; with "readback", then opened
 * again, its cached pages dropped (posix_fadvise DONTNEED, as a synced file's
 * clean pages can be), and read back in 32000-byte chunks against the
 * image's bytes; with "halves", the read-back goes in 16000-byte pieces, as
 * a program that compares the two halves of one 32000-byte buffer reads.
 * splitloop readback|halves|noreadback IMAGE SIZE OUTDIR writes
 * OUTDIR/vol000, vol001, ... of SIZE bytes each, header included (the last
 * holds the rest). */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200112L
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { CHUNK = 32000, HEADER = 14 };
static char buf[CHUNK], back[CHUNK];

static void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> 8 * i);
}

static int read_all(int h, char *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(h, p + done, n - done);
        if (r <= 0)
            return -1;
        done += (size_t)r;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    int halves = strcmp(argv[1], "halves") == 0, readback = halves || strcmp(argv[1], "readback") == 0;
    size_t piece = halves ? CHUNK / 2 : CHUNK;
    int img = open(argv[2], O_RDONLY);
    struct stat st;
    if (img < 0 || fstat(img, &st) != 0)
        return 1;
    uint64_t size = strtoull(argv[3], NULL, 10), per = size - HEADER, total = (uint64_t)st.st_size, at = 0;
    char name[4096];
    for (unsigned k = 0; at < total || (k == 0 && total == 0); k++) {
        uint64_t len = total - at < per ? total - at : per;
        unsigned char head[HEADER] = {'.', 'S', 'T', 'V'};
        unsigned vcnt = k | (at + len == total ? 0x8000 : 0);
        head[4] = (unsigned char)vcnt;
        head[5] = (unsigned char)(vcnt >> 8);
        put32(head + 6, (uint32_t)at);
        put32(head + 10, (uint32_t)len);
        snprintf(name, sizeof name, "%s/vol%03u", argv[4], k);
        int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || write(out, head, HEADER) != HEADER || lseek(img, (off_t)at, SEEK_SET) < 0)
            return 1;
        for (uint64_t left = len; left;) {
            size_t n = left < CHUNK ? (size_t)left : CHUNK;
            if (read_all(img, buf, n) != 0 || write(out, buf, n) != (ssize_t)n)
                return 1;
            left -= n;
        }
        if (fsync(out) != 0 || close(out) != 0)
            return 1;
        if (readback) {
            int in = open(name, O_RDONLY);
            if (in < 0 || posix_fadvise(in, 0, 0, POSIX_FADV_DONTNEED) != 0 ||
                read_all(in, back, HEADER) != 0 || memcmp(back, head, HEADER) != 0 ||
                lseek(img, (off_t)at, SEEK_SET) < 0)
                return 1;
            for (uint64_t left = len; left;) {
                size_t n = left < piece ? (size_t)left : piece;
                if (read_all(img, buf, n) != 0 || read_all(in, back, n) != 0 || memcmp(buf, back, n) != 0)
                    return 1;
                left -= n;
            }
            if (read(in, back, 1) != 0)
                return 1;
            close(in);
        }
        at += len;
        if (total == 0)
            break;
    }
    return close(img) != 0;
}
