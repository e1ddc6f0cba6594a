# The sample installation beside the program, laid out as the installer lays
# out a real one: build/disc/game.iso holds the European executable as its
# boot file, game-jp.iso the Japanese one, and both executables lie beside
# the images under their boot names.
set(TOVASK_SAMPLE_DISC ${CMAKE_BINARY_DIR}/disc/game.iso CACHE INTERNAL "")
set(sample_disc_outputs)
foreach(rel EUROPE JAPAN)
  if(rel STREQUAL EUROPE)
    set(image ${TOVASK_SAMPLE_DISC})
    set(boot ZZEU_123.45)
  else()
    set(image ${CMAKE_BINARY_DIR}/disc/game-jp.iso)
    set(boot ZZJP_678.90)
  endif()
  add_custom_command(OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -DOUT=${image} -DSTAGE=${CMAKE_BINARY_DIR}/sample_disc_files/${boot}
            -DVOLUME=ARVENDEL -DBOOT=${boot}
            "-DFILES=${TOVASK_${rel}_ELF}=${boot}|${TOVASK_SAMPLES_DIR}/vxt.irx=VXT.IRX|${TOVASK_SAMPLES_DIR}/rvxt.irx=RVXT.IRX"
            -P ${CMAKE_SOURCE_DIR}/cmake/disc_image.cmake
    DEPENDS ${TOVASK_${rel}_ELF} ${TOVASK_${rel}_ELF_TARGET} ${CMAKE_SOURCE_DIR}/cmake/disc_image.cmake
            sample_vxt sample_rvxt ${TOVASK_SAMPLES_DIR}/vxt.irx ${TOVASK_SAMPLES_DIR}/rvxt.irx
    COMMENT "Sample disc ${image}"
    VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/disc/${boot}
    COMMAND ${CMAKE_COMMAND} -E copy ${TOVASK_${rel}_ELF} ${CMAKE_BINARY_DIR}/disc/${boot}
    DEPENDS ${TOVASK_${rel}_ELF} ${TOVASK_${rel}_ELF_TARGET}
    VERBATIM)
  list(APPEND sample_disc_outputs ${image} ${CMAKE_BINARY_DIR}/disc/${boot})
endforeach()
add_custom_target(sample_disc ALL DEPENDS ${sample_disc_outputs})
