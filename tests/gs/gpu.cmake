# GPU layer tests: offscreen on any Vulkan device, and a window under Xvfb.
# Synchronisation validation checks the layer's barriers as well.
set(gpu_test_env VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT)
tovask_test(gpu_device_test LABELS gpu
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gpu_device_test.cpp
  LIBS tovask_gpu
  ENV ${gpu_test_env})
tovask_test(gpu_window_test LABELS gpu
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gpu_window_test.cpp
  LIBS tovask_gpu
  ENV ${gpu_test_env}
  EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/with_xvfb.sh)
