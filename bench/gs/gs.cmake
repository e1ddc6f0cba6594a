# Host-to-local uploads: fast paths against the per-pixel path and memcpy.
add_executable(gs_upload_bench ${CMAKE_CURRENT_LIST_DIR}/gs_upload_bench.cpp)
target_compile_options(gs_upload_bench PRIVATE ${TOVASK_WARNINGS})
target_link_libraries(gs_upload_bench PRIVATE tovask_gs)
# Software rasteriser: pixels per second at 640 x 448.
add_executable(sw_raster_bench ${CMAKE_CURRENT_LIST_DIR}/sw_raster_bench.cpp)
target_compile_options(sw_raster_bench PRIVATE ${TOVASK_WARNINGS})
target_link_libraries(sw_raster_bench PRIVATE tovask_gs)
