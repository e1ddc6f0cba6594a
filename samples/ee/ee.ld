/* EE sample programs: one image at 0x00100000, as the console loads a boot file. */
ENTRY(_start)
SECTIONS
{
  . = 0x00100000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) *(.vu1_code) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(16);
  _gp = . + 0x7ff0;
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  . = ALIGN(16);
  _end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note.*) *(.mdebug.*) }
}
