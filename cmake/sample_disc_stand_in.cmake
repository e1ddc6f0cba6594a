# Stand-in for the sample disc until its own rule lands: build/disc/game.iso
# made from the European executable the build translates. The sample disc's
# rule replaces this file; it keeps the target name sample_disc and the
# variable TOVASK_SAMPLE_DISC.
set(TOVASK_SAMPLE_DISC ${CMAKE_BINARY_DIR}/disc/game.iso CACHE INTERNAL "")
add_custom_command(OUTPUT ${TOVASK_SAMPLE_DISC}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TOVASK_SAMPLE_DISC} -DSTAGE=${CMAKE_BINARY_DIR}/sample_disc_files
          -DVOLUME=ARVENDEL -DBOOT=ZZEU_123.45 -DFILES=${TOVASK_EUROPE_ELF}=ZZEU_123.45
          -P ${CMAKE_SOURCE_DIR}/cmake/disc_image.cmake
  DEPENDS ${TOVASK_EUROPE_ELF} ${TOVASK_EUROPE_ELF_TARGET} ${CMAKE_SOURCE_DIR}/cmake/disc_image.cmake
  COMMENT "Sample disc ${TOVASK_SAMPLE_DISC}"
  VERBATIM)
add_custom_target(sample_disc ALL DEPENDS ${TOVASK_SAMPLE_DISC})
