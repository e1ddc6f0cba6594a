# VU0 and VU1: the interpreter and the lower instructions.
tovask_library(tovask_vu SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vu1_interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vu_lower.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vu_stand_ins.cpp
  LIBS tovask_gs tovask_runtime)
