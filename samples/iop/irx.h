/* Import and export tables of the IRX samples, written out as the loader
 * reads them: an import table is the magic word, two words, the library name
 * in 8 bytes, then "jr ra" stubs whose delay slot carries the export number,
 * ended by two zero words. */
#define IRX_IMPORTS(lib)                                                                                               \
    .word 0x41E00000;                                                                                                  \
    .word 0;                                                                                                           \
    .word 0x0101;                                                                                                      \
    .ascii lib

#define IRX_IMPORT(name, number)                                                                                       \
    .globl name;                                                                                                       \
    name:                                                                                                              \
    jr $ra;                                                                                                            \
    addiu $0, $0, number

#define IRX_IMPORTS_END .word 0, 0
