# Tests of the IOP interpreter, kernel and the module side of SIF RPC.
set(iop_test_dir ${CMAKE_CURRENT_LIST_DIR})
tovask_test(iop_interp_test LABELS iop
  SOURCES ${iop_test_dir}/iop_interp_test.cpp ${iop_test_dir}/iop_heap_test.cpp ${iop_test_dir}/iop_sample.cpp
  LIBS tovask_iop_core
  DEPENDS sample_iop_cases)
tovask_test(iop_kernel_test LABELS iop threads
  SOURCES ${iop_test_dir}/iop_kernel_test.cpp ${iop_test_dir}/iop_kernel_fixture.cpp ${iop_test_dir}/iop_sample.cpp
  LIBS tovask_iop_core
  DEPENDS sample_iop_kernel)
tovask_test(iop_rpc_test LABELS sif threads
  SOURCES ${iop_test_dir}/iop_rpc_test.cpp ${iop_test_dir}/iop_kernel_fixture.cpp ${iop_test_dir}/iop_sample.cpp
  LIBS tovask_iop_core
  DEPENDS sample_iop_kernel)
