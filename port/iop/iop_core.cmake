# The IOP processor interpreter, the IOP kernel and the module side of SIF RPC.
tovask_library(tovask_iop_core SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/iop_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iop_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iop_interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iop_intr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iop_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iop_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sif_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stand_ins.cpp
  LIBS tovask_runtime)
