// sys_print on the freestanding hosts: the formatter's output gathered in a
// buffer, each line break written as CR LF (the consoles of DOS and TOS need
// both), and handed to the host's fs_write_out at the end of each message or
// when the buffer is full. The runs are copied in one loop: a call for each
// character took a 68000 more time than all the program's output calls.
#include "fsrt.h"

static char outbuf[128]; // text of the message not yet written
static unsigned outlen;  // bytes in outbuf

static void flush_out()
{
    // What cannot be written is dropped, as printf would.
    for (unsigned done = 0; done < outlen;) {
        long r = fs_write_out(outbuf + done, outlen - done);
        if (r <= 0)
            break;
        done += static_cast<unsigned>(r);
    }
    outlen = 0;
}

static void put_text(const char *s, unsigned n)
{
    const char *end = s + n;
    while (s != end) {
        // As much of the run as surely fits, were every byte a line break.
        unsigned room = (sizeof outbuf - outlen) / 2;
        if (room == 0) {
            flush_out();
            continue;
        }
        const char *stop = static_cast<unsigned>(end - s) > room ? s + room : end;
        char *o = outbuf + outlen;
        while (s != stop) {
            char c = *s++;
            if (c == '\n')
                *o++ = '\r';
            *o++ = c;
        }
        outlen = static_cast<unsigned>(o - outbuf);
    }
}

void fs_vprint(const char *fmt, va_list ap)
{
    fs_vformat(put_text, fmt, ap);
    flush_out();
}
