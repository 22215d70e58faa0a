"""Makes a GEMDOS executable (.PRG, .TOS, .TTP) of a program linked by
tos/tos.ld at address 0 with its relocations kept (ld -q):

    elf2prg.py ELF PROGRAM

The program file is a 28-byte header (0x601A, the sizes of text, data, bss
and symbols, a reserved long, the flags and a word 0), the text and the
data, then the relocation table: the offset of the first long to which TOS
adds the address of the text, then one byte per further long, the distance
from the one before (1 standing for 254 further bytes without one, 0 ending
the table), or a long 0 when there is none. Each long to fix is a 32-bit
absolute relocation (R_68K_32) in the text or the data; any other absolute
one, or one at an odd address, which a 68000 could not fix, is an error.
"""

import struct
import sys

R_68K_NONE, R_68K_32, R_68K_16, R_68K_8 = 0, 1, 2, 3
R_68K_PC = (4, 5, 6)  # PC-relative: the same wherever the program lies
SHT_RELA, SHT_NOBITS = 4, 8
SHN_UNDEF, SHN_ABS = 0, 0xFFF1


class Error(Exception):
    pass


def sections(elf):
    """The sections of a big-endian ELF32 file: (name, type, addr, offset,
    size, link, info, entsize) each."""
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 2:
        raise Error("not a big-endian 32-bit ELF file")
    if struct.unpack_from(">H", elf, 18)[0] != 4:
        raise Error("not an m68k ELF file")
    shoff, = struct.unpack_from(">I", elf, 32)
    shentsize, shnum, shstrndx = struct.unpack_from(">HHH", elf, 46)
    raw = [struct.unpack_from(">IIIIIIIIII", elf, shoff + i * shentsize) for i in range(shnum)]
    names = raw[shstrndx][4]

    def name(off):
        return elf[names + off:elf.index(b"\0", names + off)].decode()

    return [(name(s[0]), s[1], s[3], s[4], s[5], s[6], s[7], s[9]) for s in raw]


def convert(elf):
    """The program file's bytes."""
    secs = sections(elf)
    byname = {s[0]: (i, s) for i, s in enumerate(secs)}
    for need in (".text", ".data", ".bss"):
        if need not in byname:
            raise Error("no %s section" % need)
    ti, text = byname[".text"]
    di, data = byname[".data"]
    _, bss = byname[".bss"]
    if text[2] != 0:
        raise Error(".text at %#x, not at 0" % text[2])
    if data[2] != text[4] or bss[2] != data[2] + data[4]:
        raise Error("text, data and bss do not follow each other")
    if text[4] % 2 or data[4] % 2 or bss[4] % 2:
        raise Error("a section of odd size")
    image = bytearray(elf[text[3]:text[3] + text[4]] + elf[data[3]:data[3] + data[4]])
    end = len(image) + bss[4]

    fixes = []
    for s in secs:
        if s[1] != SHT_RELA or s[6] not in (ti, di):
            continue
        symtab = secs[s[5]]
        for off in range(s[3], s[3] + s[4], s[7]):
            where, info, _ = struct.unpack_from(">IIi", elf, off)
            kind, sym = info & 0xFF, info >> 8
            shndx, = struct.unpack_from(">H", elf, symtab[3] + sym * 16 + 14)
            if kind == R_68K_NONE or kind in R_68K_PC:
                continue
            if shndx == SHN_ABS:
                continue  # a number, not an address
            if kind != R_68K_32:
                raise Error("relocation of type %d at %#x: not a long address" % (kind, where))
            if shndx == SHN_UNDEF:
                raise Error("relocation at %#x against an undefined symbol" % where)
            if where % 2:
                raise Error("relocation at the odd address %#x" % where)
            target, = struct.unpack_from(">I", image, where)
            if target > end:
                raise Error("address %#x at %#x lies outside the program" % (target, where))
            fixes.append(where)
    header = struct.pack(">HIIIIIIH", 0x601A, text[4], data[4], bss[4], 0, 0, 0, 0)
    return header + bytes(image) + table(fixes)


def table(fixes):
    """The relocation table of the longs at the offsets fixes."""
    fixes = sorted(fixes)
    out = bytearray()
    if not fixes:
        return struct.pack(">I", 0)
    if fixes[0] == 0:
        raise Error("a relocation at offset 0, which the table cannot name (a first offset of 0 means none)")
    out += struct.pack(">I", fixes[0])
    for a, b in zip(fixes, fixes[1:]):
        gap = b - a
        if gap < 4:
            raise Error("relocations at %#x and %#x overlap" % (a, b))
        while gap > 254:
            out.append(1)
            gap -= 254
        out.append(gap)
    out.append(0)
    return bytes(out)


def offsets(prg):
    """The offsets a program file's relocation table names, in order."""
    _, tlen, dlen, _, slen = struct.unpack_from(">HIIII", prg, 0)
    pos = 28 + tlen + dlen + slen
    at, = struct.unpack_from(">I", prg, pos)
    pos += 4
    if not at:
        return []
    found = [at]
    while True:
        step = prg[pos]
        pos += 1
        if step == 0:
            return found
        if step == 1:
            at += 254
        else:
            at += step
            found.append(at)


def relocate(prg, base):
    """The text and data of a program file as TOS would place them at base:
    what the test of the table compares with a link at that address."""
    magic, tlen, dlen = struct.unpack_from(">HII", prg, 0)
    if magic != 0x601A:
        raise Error("not a GEMDOS program")
    image = bytearray(prg[28:28 + tlen + dlen])
    for at in offsets(prg):
        value, = struct.unpack_from(">I", image, at)
        struct.pack_into(">I", image, at, (value + base) & 0xFFFFFFFF)
    return bytes(image)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: elf2prg.py ELF PROGRAM")
    try:
        prg = convert(open(sys.argv[1], "rb").read())
    except (Error, struct.error, ValueError, IndexError) as e:
        sys.exit("elf2prg: %s: %s" % (sys.argv[1], e))
    with open(sys.argv[2], "wb") as out:
        out.write(prg)


if __name__ == "__main__":
    main()
