/* The .COM image: one segment, loaded by DOS at offset 100h, entry at its
   first byte. Only code and data are in the file; .bss is cleared by the
   startup, and the heap and the stack share what lies above it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

_psp_tail = 0x80;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing here may need a loader or a constructor: DOS runs neither. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    .fini_array : { *(.fini_array .fini_array.* .dtors .dtors.*) }
    .got : { *(.got .got.plt .igot .igot.plt .plt .iplt) }
    .rel.dyn : { *(.rel.* .rela.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    _end = .;

    /* Unwind tables and notes mean nothing to DOS. */
    /DISCARD/ : { *(.eh_frame .eh_frame_hdr .eh_frame.* .comment .note .note.*) }

    /* Debugging information, for a build that asks for it. */
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_frame 0 : { *(.debug_frame) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors would never run")
ASSERT(SIZEOF(.fini_array) == 0, "static destructors would never run")
ASSERT(SIZEOF(.got) == 0, "position-independent code cannot run as a .COM")
ASSERT(SIZEOF(.rel.dyn) == 0, "relocations cannot be applied to a .COM")
/* The disk buffer and a stack must still fit above the program. */
ASSERT(_end <= 0xFFFF - 32000 - 4096, "the program leaves no room for its disk buffer and stack")
