# Fails when a file of the machine (port/runtime, port/iop, port/gs) includes
# a header of the game's hooks and services, which sit above it.
# cmake -DPORT=<port folder> -P layer_check.cmake
set(found "")
foreach(area runtime iop gs)
  file(GLOB_RECURSE files "${PORT}/${area}/*.h" "${PORT}/${area}/*.c" "${PORT}/${area}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*game/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH rel "${PORT}" "${f}")
      string(APPEND found "  ${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the machine includes game headers:\n${found}")
endif()
