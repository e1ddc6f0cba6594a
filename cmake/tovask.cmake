# Shared compile settings and the test helper.
include(GoogleTest)

set(TOVASK_WARNINGS -Wall -Wextra -Wno-unused-parameter)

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
  set(env "TOVASK_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TOVASK_BINARY_DIR=${CMAKE_BINARY_DIR}" ${A_ENV})
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY TOVASK_THREAD_TESTS ${name})
  endif()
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
