# The GPU layer on Vulkan and the renderer's shaders, compiled to SPIR-V here.
find_package(Vulkan REQUIRED COMPONENTS glslangValidator)
find_package(SDL2 REQUIRED)

set(gpu_spirv_dir ${CMAKE_CURRENT_BINARY_DIR}/gpu_spirv)
set(gpu_spirv_headers)
foreach(shader draw.vert draw.frag present.vert present.frag)
  string(REPLACE "." "_" var "spirv_${shader}")
  set(out ${gpu_spirv_dir}/${shader}.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gpu_spirv_dir}
    COMMAND Vulkan::glslangValidator -V --target-env vulkan1.1 --quiet --vn ${var} -o ${out}
            ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${shader}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${shader}
    COMMENT "SPIR-V of ${shader}"
    VERBATIM)
  list(APPEND gpu_spirv_headers ${out})
endforeach()

tovask_library(tovask_gpu SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu_device.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu_commands.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu_swapchain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu_shaders.cpp
  ${gpu_spirv_headers}
  LIBS tovask_runtime Vulkan::Vulkan SDL2::SDL2)
target_include_directories(tovask_gpu PRIVATE ${gpu_spirv_dir})
# Vulkan structures are written as {sType} with the rest zeroed.
target_compile_options(tovask_gpu PRIVATE -Wno-missing-field-initializers)
