// The INT 21h services, one small wrapper each. DOS reports a failure with
// the carry flag set and the error code in AX.
#include "dosrt.h"

#include <cstdint>

// AX back from DOS, or the error code negated when carry is set.
static int result(uint16_t ax, bool cf)
{
    // AX widens to a 32-bit int before any negation, so a count of 65535 stays positive and error
    // 5 comes back as -5; a negative result is thus an error and nothing else.
    return cf ? -static_cast<int>(ax) : ax;
}

int dos_open(const char *name, unsigned mode)
{
    uint16_t ax;
    bool cf;
    // The mask keeps mode inside AL, where a larger value would change the function number in AH.
    // The memory clobber makes the compiler store the name's bytes before DOS reads them.
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x3D00 | (mode & 0xFF))), "d"(name)
                 : "memory");
    return result(ax, cf);
}

unsigned dos_version()
{
    uint16_t ax;
    // DOS gives the major version in AL and the minor in AH; swapped, versions compare as plain
    // numbers: 3.30 is AL 3, AH 30, so 0x31E, above 0x30A for 3.10. BX and CX are clobbered
    // because DOS answers in them too.
    asm volatile("int $0x21" : "=a"(ax) : "a"(static_cast<uint16_t>(0x3000)) : "ebx", "ecx");
    return static_cast<unsigned>((ax & 0xFF) << 8 | ax >> 8);
}

int dos_create(const char *name)
{
    uint16_t ax;
    bool cf;
    if (dos_version() >= 0x400) {
        // Extended open: write access only, truncate an existing file,
        // create a missing one with no attributes.
        uint16_t cx = 0; // back: what was done
        // CX carries the attributes in and the action taken out, so it must be an in-out operand,
        // or the compiler would count on it still being 0.
        asm volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf), "+c"(cx)
                     : "a"(static_cast<uint16_t>(0x6C00)), "b"(static_cast<uint16_t>(0x0001)),
                       "d"(static_cast<uint16_t>(0x0012)), "S"(name)
                     : "memory");
    } else {
        // Create-or-truncate opens for reading and writing.
        asm volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"(static_cast<uint16_t>(0x3C00)), "c"(static_cast<uint16_t>(0)), "d"(name)
                     : "memory");
    }
    return result(ax, cf);
}

int dos_read(int h, void *buf, unsigned n)
{
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x3F00)), "b"(static_cast<uint16_t>(h)),
                   "c"(static_cast<uint16_t>(n)), "d"(buf)
                 : "memory");
    return result(ax, cf);
}

// A full disk is no error to DOS: carry stays clear and the count is below n, so a caller must
// compare the two. n is cut to 16 bits, and 65536 would pass as 0.
int dos_write(int h, const void *buf, unsigned n)
{
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x4000)), "b"(static_cast<uint16_t>(h)),
                   "c"(static_cast<uint16_t>(n)), "d"(buf)
                 : "memory");
    return result(ax, cf);
}

// The services that take a handle in BX and nothing else.
static int handle_call(uint16_t fn, int h)
{
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"(fn), "b"(static_cast<uint16_t>(h)) : "memory");
    return result(ax, cf);
}

int dos_close(int h)
{
    int r = handle_call(0x3E00, h);
    // On success AX holds nothing of use here, so whatever it is becomes 0.
    return r < 0 ? r : 0;
}

int dos_commit(int h)
{
    int r = handle_call(0x6800, h);
    return r < 0 ? r : 0;
}

int dos_dup(int h)
{
    // Here AX is the answer itself, the new handle, which shares its file position with h.
    return handle_call(0x4500, h);
}

int dos_devinfo(int h)
{
    uint16_t ax, dx;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x4400)), "b"(static_cast<uint16_t>(h)));
    // The answer is in DX; AX counts only as the error code.
    return cf ? -static_cast<int>(ax) : dx;
}

int dos_truename(const char *name, char canon[128])
{
    uint16_t ax;
    bool cf;
    // DS:SI the name, ES:DI the result; ES is DS in a .COM program.
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x6000)), "S"(name), "D"(canon)
                 : "memory");
    return cf ? -static_cast<int>(ax) : 0;
}

void dos_exit(int status)
{
    // Only the low byte reaches DOS: a status of 256 ends as 0.
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | (status & 0xFF))));
    __builtin_unreachable();
}

int dos_seek(int h, unsigned how, uint32_t off, uint32_t *pos)
{
    uint16_t ax, dx;
    bool cf;
    // The offset goes in as CX:DX and the position comes back as DX:AX: 0x12345 is CX 1, DX
    // 0x2345.
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x4200 | (how & 0xFF))), "b"(static_cast<uint16_t>(h)),
                   "c"(static_cast<uint16_t>(off >> 16)), "d"(static_cast<uint16_t>(off)));
    // On failure *pos keeps its old value.
    if (cf)
        return -static_cast<int>(ax);
    *pos = static_cast<uint32_t>(dx) << 16 | ax;
    return 0;
}

int dos_diskfree(unsigned drive, uint16_t room[3])
{
    uint16_t ax, bx, cx, dx;
    asm volatile("int $0x21"
                 : "=a"(ax), "=b"(bx), "=c"(cx), "=d"(dx)
                 : "a"(static_cast<uint16_t>(0x3600)), "d"(static_cast<uint16_t>(drive)));
    // This call reports failure by AX alone, not by carry.
    if (ax == 0xFFFF)
        return -15; // invalid drive
    room[0] = ax;
    room[1] = bx;
    room[2] = cx;
    return 0;
}

int dos_attributes(const char *name)
{
    uint16_t ax, cx;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=c"(cx), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x4300)), "d"(name)
                 : "memory");
    // Test for a negative result before any attribute bit: -2, file not found, has bit 10h set as
    // well.
    return cf ? -static_cast<int>(ax) : cx;
}

int dos_delete(const char *name)
{
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x4100)), "d"(name)
                 : "memory");
    return cf ? -static_cast<int>(ax) : 0; // AX says nothing on success
}

int dos_file_time(int h, uint32_t *stamp)
{
    uint16_t ax, cx, dx;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=c"(cx), "=d"(dx), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x5700)), "b"(static_cast<uint16_t>(h)));
    if (cf)
        return -static_cast<int>(ax);
    *stamp = static_cast<uint32_t>(dx) << 16 | cx;
    return 0;
}

void dos_get_vector(unsigned n, uint16_t vec[2])
{
    uint16_t bx, es;
    // DOS returns the segment in ES, which compiled code expects to equal DS, so ES is copied out
    // and then restored.
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "=b"(bx), "=r"(es)
                 : "a"(static_cast<uint16_t>(0x3500 | n)));
    vec[0] = bx;
    vec[1] = es;
}

unsigned dos_verify()
{
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(static_cast<uint16_t>(0x5400)));
    // Only AL holds the setting; AH is masked off.
    return ax & 0xFF;
}

void dos_set_verify(unsigned on)
{
    // DL 0, as DOS 2 wants it.
    uint16_t ax = static_cast<uint16_t>(0x2E00 | (on ? 1 : 0));
    asm volatile("int $0x21" : "+a"(ax) : "d"(static_cast<uint16_t>(0)));
}

void dos_disk_reset()
{
    uint16_t ax = 0x0D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
}
