# ee_translate(<name> ELF <file> TABLE <table> [PREFIX <prefix>] [FILES <n>]
#              [FUNCTIONS <list>] [HOOKS <list> RELEASE europe|japan] [STAND_IN]
#              [DEPENDS <targets or files>...] [ARGS <translator arguments>...])
#
# Translates the EE executable <file> at build time into
# ${CMAKE_BINARY_DIR}/generated/<name>/ and makes the object library <name> of
# the generated sources (objects, so that the code and the runtime it calls
# link in one pass whatever the order).
#   TABLE    name of the EeFuncEntry table and of its row count <table>_count;
#            <table>.h in the output folder (on the library's include path)
#            declares both.
#   PREFIX   starts every native function name, so that the translations of
#            several executables link into one program (default: none).
#   FILES    number of sources to expect (default 1): 400 functions each, or
#            as many more each as spreading every function over them takes.
#   FUNCTIONS  a list of extra function starts and names ("address [name]").
#   HOOKS    the hook list; RELEASE picks its column.
#   STAND_IN the executable is a sample standing in for a release: hook
#            addresses that are no function start are left out with a note
#            (for a real executable they stop the build).
#   DEPENDS  what the translation waits for: the ee_program target
#            (sample_<program>) when the executable is built, or files.
#   ARGS     passed to the translator as they are.
# The generated code includes only r5900.h and runtime.h; nothing of it is
# committed.
set(TOVASK_EE_ALIGN -falign-functions=64 -falign-loops=32)
# gcc collects its garbage when its heap has grown by a fifth (by default, on
# a machine of a few gigabytes, when it has doubled): a game's largest
# functions then take a fifth less memory per compiler, in no more time. It
# changes nothing of the code.
set(TOVASK_EE_GCC_MEMORY --param=ggc-min-expand=20)

function(ee_translate name)
  cmake_parse_arguments(A "STAND_IN" "ELF;TABLE;PREFIX;FILES;FUNCTIONS;HOOKS;RELEASE" "DEPENDS;ARGS" ${ARGN})
  if(NOT A_ELF OR NOT A_TABLE)
    message(FATAL_ERROR "ee_translate(${name}): ELF and TABLE are required")
  endif()
  if(NOT A_FILES)
    set(A_FILES 1)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/generated/${name})
  set(sources)
  math(EXPR last "${A_FILES} - 1")
  foreach(i RANGE ${last})
    if(i LESS 10)
      set(i "0${i}")
    endif()
    list(APPEND sources ${dir}/${A_TABLE}_${i}.c)
  endforeach()
  list(APPEND sources ${dir}/${A_TABLE}_table.c)
  set(args)
  if(A_PREFIX)
    set(args --prefix ${A_PREFIX})
  endif()
  set(list_files)
  if(A_FUNCTIONS)
    list(APPEND args --functions ${A_FUNCTIONS})
    list(APPEND list_files ${A_FUNCTIONS})
  endif()
  if(A_HOOKS)
    if(NOT A_RELEASE)
      message(FATAL_ERROR "ee_translate(${name}): HOOKS needs RELEASE")
    endif()
    list(APPEND args --hooks ${A_HOOKS} --release ${A_RELEASE})
    list(APPEND list_files ${A_HOOKS})
  endif()
  if(A_STAND_IN)
    list(APPEND args --stand-in)
  endif()
  add_custom_command(OUTPUT ${sources} ${dir}/${A_TABLE}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ee_translate ${A_ELF} ${dir} --table ${A_TABLE} --files ${A_FILES} ${args} ${A_ARGS}
    DEPENDS ee_translate ${A_ELF} ${list_files} ${A_DEPENDS}
    COMMENT "Translating ${A_ELF} into generated/${name}"
    VERBATIM)
  add_library(${name} OBJECT ${sources})
  # Generated code is compiled at -O2 whatever the build type, with line
  # tables only: full debug information costs more compile time than it helps.
  # Functions start on a cache line and loops on 32 bytes, as the
  # benchmark's native kernels do, so that where the linker happens to place
  # them moves no timing. No warnings: the code is generated, its labels,
  # casts and unused values are the translator's patterns, not our writing.
  target_compile_options(${name} PRIVATE -O2 -g1 -w -fno-math-errno ${TOVASK_EE_ALIGN} ${TOVASK_EE_GCC_MEMORY})
  # The fuzz build's clang takes many minutes over UBSan's checks in the
  # longest generated functions; the fuzz targets are the loaders, and the
  # ASan/UBSan test build still checks generated code with UBSan.
  if(TOVASK_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  target_include_directories(${name} PUBLIC ${dir} ${CMAKE_SOURCE_DIR}/port/runtime)
endfunction()
