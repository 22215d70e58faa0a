/* The layout of a GEMDOS program: text (code and constants), data and bss
   in that order, each following the last, as TOS loads them. Linked at 0
   with its relocations kept (-q): tos/elf2prg.py makes the relocation table
   of the program file from them. Each part ends on a long boundary, so that
   the next, aligned as its contents need, starts just after it. */
OUTPUT_FORMAT("elf32-m68k")
ENTRY(_start)
SECTIONS
{
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
        /* Where the code ends: the 68000 check disassembles up to here. */
        __rodata_start = .;
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
    }
    /* The stack first (start.cpp), outside the part the start clears. */
    .bss : {
        *(.bss.tos_stack)
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    /* Debugging information stays in the ELF file only. */
    .comment 0 : { *(.comment) }
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    /DISCARD/ : { *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
