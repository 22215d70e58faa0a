// The standard handles' text on the freestanding hosts. sys_print: the
// formatter's output gathered in a buffer, each line break written as CR LF
// (the consoles of DOS and TOS need both), and handed to the host's
// fs_write_out at the end of each message or when the buffer is full; the
// runs are copied in one loop (a call for each character took a 68000 more
// time than all the program's output calls). get_line: standard input read
// ahead through the host's fs_read_in, CR LF taken as one line break.
#include "fsrt.h"
#include "platform.h"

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

void sys_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fs_vformat(put_text, fmt, ap);
    va_end(ap);
    flush_out();
}

int fs_ctrl_z = -1; // what a Ctrl-Z read means (fsrt.h)

static char inbuf[128];       // standard input read ahead
static unsigned inpos, inlen; // next byte of inbuf, and its end
static bool inended;          // a Ctrl-Z has ended the text of a file

// The next byte of standard input (left there when peeking), or -1 at its end.
static int in_byte(bool peek)
{
    if (inpos == inlen) {
        long r = inended ? 0 : fs_read_in(inbuf, sizeof inbuf);
        if (r <= 0)
            return -1;
        inpos = 0;
        inlen = static_cast<unsigned>(r);
    }
    return static_cast<unsigned char>(peek ? inbuf[inpos] : inbuf[inpos++]);
}

void get_line(char *buf, int cap)
{
    int n = 0;
    while (n < cap - 1) {
        int c = in_byte(false);
        if (c == 0x1A && fs_ctrl_z >= 0) {
            inpos = inlen;       // at the console, the rest of the line goes with it
            inended = fs_ctrl_z; // a file has no text after it; the console is asked again
            break;
        }
        if (c < 0)
            break;
        if (c == '\r' && in_byte(true) == '\n')
            c = in_byte(false);
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (n > 0)
        buf[n] = 0; // at the end of input the buffer keeps what it held
}
