# Configures the project with OVX_BUILD_TESTS off and fails if the test-only host library, or any
# test of the host, is still a target there. Slow for a test (it configures the whole project):
# the build configuration itself is what it checks. It takes about 25 s alone, several times that
# beside a loaded build.
#   cmake -DSOURCE_DIR=<repository> -DBINARY_DIR=<scratch directory> -P without_tests.cmake
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVX_BUILD_TESTS=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE configure_errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without tests failed:\n${configure_errors}")
endif()
execute_process(COMMAND ninja -C ${BINARY_DIR} -t targets all OUTPUT_VARIABLE targets RESULT_VARIABLE listed)
file(REMOVE_RECURSE ${BINARY_DIR})
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "ninja could not list the targets")
endif()
foreach(test_only ovx_host_gtk_testing ovx_host_gtk_tests ovx_host_tests)
  string(REGEX MATCH "[^\n]*${test_only}(\\.a|\\.dir/|:)[^\n]*" found "${targets}")
  if(found)
    message(FATAL_ERROR "${test_only} is built without tests: ${found}")
  endif()
endforeach()
