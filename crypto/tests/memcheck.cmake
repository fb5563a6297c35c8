# Constant-time checks under valgrind's memcheck, for every area of the library.
#
#   ovx_lc_memcheck_test(<name> TARGET <exe> [ARGS a...] [PLANTED regex...] [TIMEOUT s])
#
# Runs <exe> under memcheck, which reports any branch or memory index on bytes marked secret
# (CONSTTIME_SECRET): any report fails the test. With PLANTED the run is a canary: memcheck must stop
# at its first report, and that report must match every regex (name the function whose secret
# branch the run planted), so a canary that fails any other way fails the test.
#
# Valgrind cannot run sanitizer builds, so those configurations leave the checks out. Without
# valgrind each check still appears, as skipped; in CI (CI=true) a missing valgrind is an error, at
# configure time and at test time.
include_guard(GLOBAL)

find_program(OVX_VALGRIND valgrind)
if(NOT OVX_VALGRIND AND NOT OVX_SANITIZE AND "$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "valgrind not found: CI runs the constant-time checks (scripts/deps/crypto.txt)")
endif()

function(ovx_lc_memcheck_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET;TIMEOUT" "ARGS;PLANTED")
  if(OVX_SANITIZE)
    return()
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(NOT OVX_VALGRIND)
    add_test(NAME ${name} COMMAND sh -c
      "echo 'valgrind not found: constant-time check not run'; [ \"$CI\" = true ] && exit 1; exit 77")
    set_tests_properties(${name} PROPERTIES LABELS unit SKIP_RETURN_CODE 77)
    return()
  endif()
  # No gdb server: its pipes would be left in the temporary directory.
  set(memcheck ${OVX_VALGRIND} --tool=memcheck --quiet --vgdb=no)
  if(arg_PLANTED)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/crypto/tests/expect_run.sh 99
      "depends on uninitialised value|Use of uninitialised value" ${arg_PLANTED}
      -- ${memcheck} --error-exitcode=99 --exit-on-first-error=yes
      $<TARGET_FILE:${arg_TARGET}> ${arg_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${memcheck} --error-exitcode=1 $<TARGET_FILE:${arg_TARGET}> ${arg_ARGS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${arg_TIMEOUT})
  add_dependencies(ovx_unit_tests ${arg_TARGET})
endfunction()
