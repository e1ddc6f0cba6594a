# GS registers, local memory, transfers, the GIF and the GS state block.
tovask_test(gs_test LABELS gs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gs_local_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gs_regs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gs_transfer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gs_state_test.cpp
  LIBS tovask_gs)
# The packet processor alone, its GS side replaced by a recording sink.
tovask_test(gs_gif_sink_test LABELS gs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gif_sink_test.cpp
    ${CMAKE_SOURCE_DIR}/port/gs/gif.cpp
    ${CMAKE_SOURCE_DIR}/port/gs/gif_path1.cpp
    ${CMAKE_SOURCE_DIR}/port/gs/perf.cpp
  LIBS tovask_runtime)
tovask_test(gs_dedup_off_test LABELS gs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_dedup_off_test.cpp
  LIBS tovask_gs)
# The DMA controller against recording sinks: every transfer inline, then
# with the "gs" worker.
tovask_test(gs_dmac_test LABELS gs threads
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dmac_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dmac_sink.cpp
    ${CMAKE_SOURCE_DIR}/port/gs/dmac.cpp
  LIBS tovask_runtime
  ENV TOVASK_GSTHREAD=0)
tovask_test(gs_dmac_worker_test LABELS gs threads
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dmac_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dmac_sink.cpp
    ${CMAKE_SOURCE_DIR}/port/gs/dmac.cpp
  LIBS tovask_runtime)
# Vertex kicks into pictures, and pictures handed between threads.
tovask_test(gs_frame_test LABELS gs threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_frame_test.cpp
  LIBS tovask_gs)
tovask_test(gs_frame_log_test LABELS gs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_frame_log_test.cpp
  LIBS tovask_gs
  ENV TOVASK_FRAME_LOG=${CMAKE_CURRENT_BINARY_DIR}/gs_frame_log_test.csv)
# The software rasteriser and display read-out.
tovask_test(gs_sw_test LABELS gs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sw_raster_test.cpp
  LIBS tovask_gs)
