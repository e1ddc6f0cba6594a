/* IOP programs: one image linked at 0 with its relocations kept (-q), so the
 * same file can be placed at 0 as it is or relocated by a loader. */
SECTIONS
{
  . = 0;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(16);
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  . = ALIGN(16);
  _end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note.*) *(.mdebug.*) }
}
