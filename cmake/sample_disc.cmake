# The sample installation beside the program, laid out as the installer lays
# out a real one: build/disc/game.iso holds the European executable as its
# boot file, game-jp.iso the Japanese one, and both executables lie beside
# the images under their boot names. The discs hold the opening movie.
set(TOVASK_SAMPLE_DISC ${CMAKE_BINARY_DIR}/disc/game.iso CACHE INTERNAL "")
set(sample_disc_outputs)
# The opening movie the European stand-in plays: two seconds of a test
# picture with a 440 Hz tone.
find_program(TOVASK_FFMPEG ffmpeg REQUIRED)
set(TOVASK_SAMPLE_MOVIE ${TOVASK_SAMPLES_DIR}/opening.mpg CACHE INTERNAL "")
add_custom_command(OUTPUT ${TOVASK_SAMPLE_MOVIE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVASK_SAMPLES_DIR}
  COMMAND ${TOVASK_FFMPEG} -v error -nostdin -y -f lavfi -i testsrc=size=128x96:rate=25:duration=2
          -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2
          -c:v mpeg2video -b:v 400k -c:a mp2 -ac 2 -b:a 96k -f mpeg ${TOVASK_SAMPLE_MOVIE}
  COMMENT "Sample movie ${TOVASK_SAMPLE_MOVIE}"
  VERBATIM)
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
            "-DFILES=${TOVASK_${rel}_ELF}=${boot}|${TOVASK_SAMPLES_DIR}/vxt.irx=VXT.IRX|${TOVASK_SAMPLES_DIR}/rvxt.irx=RVXT.IRX|${TOVASK_SAMPLE_MOVIE}=OPENING.MPG"
            -P ${CMAKE_SOURCE_DIR}/cmake/disc_image.cmake
    DEPENDS ${TOVASK_${rel}_ELF} ${TOVASK_${rel}_ELF_TARGET} ${CMAKE_SOURCE_DIR}/cmake/disc_image.cmake
            sample_vxt sample_rvxt ${TOVASK_SAMPLES_DIR}/vxt.irx ${TOVASK_SAMPLES_DIR}/rvxt.irx ${TOVASK_SAMPLE_MOVIE}
    COMMENT "Sample disc ${image}"
    VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/disc/${boot}
    COMMAND ${CMAKE_COMMAND} -E copy ${TOVASK_${rel}_ELF} ${CMAKE_BINARY_DIR}/disc/${boot}
    DEPENDS ${TOVASK_${rel}_ELF} ${TOVASK_${rel}_ELF_TARGET}
    VERBATIM)
  list(APPEND sample_disc_outputs ${image} ${CMAKE_BINARY_DIR}/disc/${boot})
endforeach()
add_custom_target(sample_disc ALL DEPENDS ${sample_disc_outputs})
