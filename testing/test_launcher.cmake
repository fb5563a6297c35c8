# Included by CTest before the tree's first test is declared (the top directory's test include
# file): every test's command, as CMake wrote it, runs under the launcher (test_launcher.cpp),
# which gives the test a temporary directory of its own and removes it when the test ends.
# Arguments are passed on one by one, so none is split at a semicolon. A test whose command does
# not exist in this configuration keeps CTest's own marker.
function(add_test name)
  if(ARGC EQUAL 2 AND ARGV1 STREQUAL "NOT_AVAILABLE")
    _add_test("${name}" NOT_AVAILABLE)
    return()
  endif()
  set(call "_add_test([==[${name}]==] [==[$<TARGET_FILE:ovx-test-launcher>]==]")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND call " [==[${ARGV${i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
endfunction()
