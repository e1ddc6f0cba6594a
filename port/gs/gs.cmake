# GS emulation: registers, local memory, transfers, the GIF, the GS state
# block, the DMA controller and its worker, draw lists and pictures, and the
# software rasteriser.
tovask_library(tovask_gs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dmac.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif_path1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_local_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_regs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_texel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sw_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sw_raster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stand_ins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vif_stand_ins.cpp
  LIBS tovask_runtime)
# VU1 programs compiled at run time call gif_path1 and gif_path2 by name.
target_link_options(tovask_gs INTERFACE -rdynamic)
