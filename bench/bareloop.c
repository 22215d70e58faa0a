/* The limit for a 32000-byte buffer: for each volume, skip its 14-byte header,
 * then one read and one write per chunk, nothing else; with "sync", the output
 * is synced before its close, as koldern does. bareloop sync|nosync OUT VOL... */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char buf[32000];

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    int sync = strcmp(argv[1], "sync") == 0;
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0)
        return 1;
    for (int i = 3; i < argc; i++) {
        int in = open(argv[i], O_RDONLY);
        if (in < 0 || read(in, buf, 14) != 14)
            return 1;
        ssize_t n;
        while ((n = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, (size_t)n) != n)
                return 1;
        close(in);
    }
    if (sync && fsync(out) != 0)
        return 1;
    return close(out) != 0;
}
