/* The discovery test program: the image at 0x00100000, the hooked functions
 * at 0x00104000, where the test hook list names them. */
ENTRY(_start)
SECTIONS
{
  . = 0x00100000;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    /* Inside a section, "." counts from the section's start. */
    . = 0x00104000 - 0x00100000; KEEP(*(.hooked))
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note.*) *(.mdebug.*) }
}
