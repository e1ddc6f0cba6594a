# VU interpreter and lower instructions, with the micro-code assembler the
# tests write their programs in.
tovask_test(vu_test LABELS vu SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vu_asm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vu_asm_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vu1_interp_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vu_lower_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vu_internal_c.c
  LIBS tovask_vu)
