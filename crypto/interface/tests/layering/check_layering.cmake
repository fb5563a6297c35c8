# Builds the four layering probes of tests/CMakeLists.txt: the two that stay inside their layer
# must compile, the two that include across it must fail on exactly that include.
foreach(probe ovx_lc_layering_interface_user ovx_lc_layering_library_unit)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${probe} should compile:\n${out}")
  endif()
endforeach()
foreach(pair "ovx_lc_layering_interface_user_c_header;ovxlc/hmac.h"
             "ovx_lc_layering_library_unit_other_layer;platform/base/fatal.hpp")
  list(GET pair 0 probe)
  list(GET pair 1 include)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${probe} compiled: ${include} is reachable across the layer")
  endif()
  string(FIND "${out}" "${include}: No such file or directory" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${probe} failed for another reason than its include of ${include}:\n${out}")
  endif()
endforeach()
message(STATUS "layering holds: each probe compiled or failed on its include as it should")
