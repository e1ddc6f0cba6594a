# cmake -P script: one ISO 9660 level 1 image (2048-byte sectors) of our own.
#   OUT      the image file
#   STAGE    a scratch folder for the image's files (emptied first)
#   VOLUME   the volume name
#   BOOT     optional: the boot file that SYSTEM.CNF names (cdrom0:\BOOT;1)
#   FILES    "source=path/in/image" pairs, separated by "|"
# Timestamps come from SOURCE_DATE_EPOCH, so the same inputs give the same bytes.
foreach(v OUT STAGE VOLUME FILES)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "disc_image.cmake: ${v} not given")
  endif()
endforeach()
find_program(XORRISO xorriso REQUIRED)

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
string(REPLACE "|" ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq REVERSE)
  if(eq LESS 1)
    message(FATAL_ERROR "disc_image.cmake: bad file pair '${pair}'")
  endif()
  string(SUBSTRING "${pair}" 0 ${eq} src)
  math(EXPR rest "${eq} + 1")
  string(SUBSTRING "${pair}" ${rest} -1 dest)
  get_filename_component(dest_dir "${STAGE}/${dest}" DIRECTORY)
  file(MAKE_DIRECTORY "${dest_dir}")
  file(COPY_FILE "${src}" "${STAGE}/${dest}")
endforeach()
if(BOOT)
  file(WRITE "${STAGE}/SYSTEM.CNF" "BOOT2 = cdrom0:\\${BOOT};1\r\nVER = 1.00\r\nVMODE = PAL\r\n")
endif()

get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(ENV{SOURCE_DATE_EPOCH} 946684800)
execute_process(
  COMMAND ${XORRISO} -as mkisofs -iso-level 1 --norock --set_all_file_dates =946684800 -V "${VOLUME}" -o "${OUT}.tmp" "${STAGE}"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "disc_image.cmake: xorriso failed for ${OUT}:\n${err}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
