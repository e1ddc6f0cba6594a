# Shared compile settings and the test helper.
include(GoogleTest)

set(TOVASK_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# The test gate builds with TOVASK_WERROR: a new warning anywhere in our code
# fails it. Generated code is compiled with -w where it is built (the
# translated executables, the VU1 programs' text is -Werror of its own), and
# outside headers come in as system headers through their imported targets.
option(TOVASK_WERROR "Treat warnings as errors" OFF)
if(TOVASK_WERROR)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
endif()

if(TOVASK_SANITIZE STREQUAL "address")
  set(TOVASK_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TOVASK_SANITIZE STREQUAL "thread")
  set(TOVASK_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TOVASK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOVASK_SANITIZE must be empty, address or thread")
endif()
# The fuzz build: every object carries libFuzzer's coverage and ASan + UBSan;
# the fuzz targets add libFuzzer itself when they link.
if(TOVASK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT TOVASK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TOVASK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14) "
                        "and no TOVASK_SANITIZE")
  endif()
  set(TOVASK_SAN_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  # Runaway DMA chains and VU1 programs end sooner, so that one input stays quick.
  add_compile_definitions(TOVASK_DMA_TAG_LIMIT=100 TOVASK_VU_PAIR_BUDGET=0x4000)
endif()
add_compile_options(${TOVASK_SAN_FLAGS})
add_link_options(${TOVASK_SAN_FLAGS})

# tovask_library(name SOURCES ... [LIBS ...]): a static library of our own code;
# headers are included by their path below port/.
function(tovask_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TOVASK_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/port)
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# A runtime folder for the tests in the build tree: without one the sound
# and Qt libraries they load make theirs in /tmp and leave them there.
set(TOVASK_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${TOVASK_TEST_RUNTIME_DIR})
file(CHMOD ${TOVASK_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# tovask_test(name LABELS area [threads] SOURCES ... [LIBS ...] [ENV ...] [EMULATOR ...]):
# one GoogleTest program, every test in it labelled by area; EMULATOR is a
# command the program is run under (listing its tests included).
function(tovask_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV;DEPENDS;EMULATOR" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TOVASK_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/port ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(A_EMULATOR)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${A_EMULATOR})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(env "TOVASK_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TOVASK_BINARY_DIR=${CMAKE_BINARY_DIR}"
      "XDG_RUNTIME_DIR=${TOVASK_TEST_RUNTIME_DIR}" ${A_ENV})
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY TOVASK_THREAD_TESTS ${name})
  endif()
  set_property(TARGET ${name} PROPERTY TOVASK_LABELS ${A_LABELS})
  set_property(GLOBAL APPEND PROPERTY TOVASK_TESTS ${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # Labels and variables are lists, which the discovery's PROPERTIES would cut
  # to their first item: set them on the discovered tests after they are read.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\" ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# tovask_check_machine_tests(): the machine's tests build without the game.
# Every target defined under tests/runtime, tests/iop and tests/gs, and every
# test program labelled runtime, iop, gs or vu, is followed through what it
# links (libraries, their interfaces, objects named in its sources);
# configuring fails when the game's library, the release translations or a
# source of port/game turn up, naming the way they came in.
set(TOVASK_GAME_TARGETS tovask_game tovask_releases tovask_release_europe tovask_release_japan)

# Sets <out> in the caller to the first path from <target> to a game target
# or source ("a -> b -> tovask_game"), or to nothing.
function(tovask_game_path target path out)
  get_property(seen GLOBAL PROPERTY TOVASK_GAME_SEEN)
  if(target IN_LIST seen)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TOVASK_GAME_SEEN ${target})
  if(target IN_LIST TOVASK_GAME_TARGETS)
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  set(items)
  foreach(prop INTERFACE_LINK_LIBRARIES INTERFACE_SOURCES LINK_LIBRARIES SOURCES)
    if(imported OR type STREQUAL "INTERFACE_LIBRARY")
      if(NOT prop MATCHES "^INTERFACE_")
        continue()
      endif()
    endif()
    get_target_property(v ${target} ${prop})
    if(v)
      list(APPEND items ${v})
    endif()
  endforeach()
  foreach(item IN LISTS items)
    if(item MATCHES "/port/game/")
      set(${out} "${path} -> ${item}" PARENT_SCOPE)
      return()
    endif()
    # $<TARGET_OBJECTS:x>, $<LINK_ONLY:x> and the like name a target.
    string(REGEX REPLACE "^\\$<[A-Z_]+:([^>$]+)>$" "\\1" name "${item}")
    if(TARGET ${name})
      tovask_game_path(${name} "${path} -> ${name}" found)
      if(found)
        set(${out} "${found}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(tovask_check_machine_tests)
  set(targets)
  set(dirs)
  foreach(area runtime iop gs)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/${area})
      list(APPEND dirs ${CMAKE_SOURCE_DIR}/tests/${area})
    endif()
  endforeach()
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(t DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${t})
    list(APPEND dirs ${sub})
  endwhile()
  get_property(tests GLOBAL PROPERTY TOVASK_TESTS)
  foreach(t IN LISTS tests)
    get_target_property(labels ${t} TOVASK_LABELS)
    foreach(area runtime iop gs vu)
      if(area IN_LIST labels)
        list(APPEND targets ${t})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set(bad "")
  foreach(t IN LISTS targets)
    set_property(GLOBAL PROPERTY TOVASK_GAME_SEEN "")
    tovask_game_path(${t} ${t} found)
    if(found)
      string(APPEND bad "  ${found}\n")
    endif()
  endforeach()
  if(bad)
    message(FATAL_ERROR "tests of the machine link the game:\n${bad}")
  endif()
endfunction()
