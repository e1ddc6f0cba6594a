# GS emulation: registers, local memory, transfers, the GIF and the GS state block.
tovask_library(tovask_gs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_local_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_regs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stand_ins.cpp
  LIBS tovask_runtime)
# VU1 programs compiled at run time call gif_path1 and gif_path2 by name.
target_link_options(tovask_gs INTERFACE -rdynamic)
