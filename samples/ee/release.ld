/* The European stand-in: the sample image at 0x00100000, with the disc
 * library's ten functions, the card library's thirteen and the semaphore
 * signal the card's request kick calls at the game's addresses; the movie
 * task and the game functions its replacement calls (movie.c) likewise, the
 * task in a segment of its own so that the gap before it takes no room in
 * the file. */
ENTRY(_start)
SECTIONS
{
  . = 0x00100000;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    /* Inside a section, "." counts from the section's start. */
    . = 0x0010F680 - 0x00100000; KEEP(*(.mclib.sema_signal))
    . = 0x001229E0 - 0x00100000; KEEP(*(.cdlib.cd_search_file))
    . = 0x00122F20 - 0x00100000; KEEP(*(.cdlib.cd_answer_0))
    . = 0x00123250 - 0x00100000; KEEP(*(.cdlib.cd_init))
    . = 0x00123530 - 0x00100000; KEEP(*(.cdlib.cd_answer_2a))
    . = 0x00123728 - 0x00100000; KEEP(*(.cdlib.cd_answer_2b))
    . = 0x00123930 - 0x00100000; KEEP(*(.cdlib.cd_read))
    . = 0x00123BE0 - 0x00100000; KEEP(*(.cdlib.cd_answer_14))
    . = 0x00123C78 - 0x00100000; KEEP(*(.cdlib.cd_last_error))
    . = 0x00123D10 - 0x00100000; KEEP(*(.cdlib.cd_answer_1))
    . = 0x00123DC8 - 0x00100000; KEEP(*(.cdlib.cd_mmode))
    . = 0x00132320 - 0x00100000; KEEP(*(.mclib.get_info))
    . = 0x001326B0 - 0x00100000; KEEP(*(.mclib.nop_a))
    . = 0x00132FA8 - 0x00100000; KEEP(*(.mclib.nop_b))
    . = 0x00133320 - 0x00100000; KEEP(*(.mclib.lookup))
    . = 0x001337D8 - 0x00100000; KEEP(*(.mclib.read))
    . = 0x00134230 - 0x00100000; KEEP(*(.mclib.create))
    . = 0x001347F0 - 0x00100000; KEEP(*(.mclib.write))
    . = 0x00134D10 - 0x00100000; KEEP(*(.mclib.delete))
    . = 0x00134F80 - 0x00100000; KEEP(*(.mclib.chdir))
    . = 0x00135108 - 0x00100000; KEEP(*(.mclib.list_dir))
    . = 0x00135578 - 0x00100000; KEEP(*(.mclib.nop_c))
    . = 0x00135690 - 0x00100000; KEEP(*(.mclib.rename))
    . = 0x001374F0 - 0x00100000; KEEP(*(.mclib.request_kick))
    . = 0x00138DE0 - 0x00100000; KEEP(*(.movie.pad_manager))
    . = 0x00139AB0 - 0x00100000; KEEP(*(.movie.task_end))
    . = 0x0013E020 - 0x00100000; KEEP(*(.movie.pad_pressed))
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(16);
  _gp = . + 0x7ff0;
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  . = ALIGN(16);
  _end = .;
  .movie_task 0x002C3740 : { KEEP(*(.movie.task)) }
  /* The VU1 code area at the game's address, a load segment of its own. */
  .vu1_code 0x003C6F80 : { KEEP(*(.vu1_code)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note.*) *(.mdebug.*) }
}
