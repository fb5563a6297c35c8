# Project-wide build settings and the helpers that declare components, tests and benchmarks.
#
#   ovx_library(<name> [SOURCES f...] [PUBLIC deps...] [PRIVATE deps...] [INCLUDE_AS path])
#   ovx_executable(<name> SOURCES f... [DEPS deps...])
#   ovx_test(<name> SOURCES f... [DEPS deps...] [LABELS l...] [ARGS a...] [GUI] [TSAN] [TIMEOUT s])
#   ovx_bench(<name> SOURCES f... [DEPS deps...])
#
# A library's headers are included by their path from the repository root
# ("platform/base/system_time.hpp"), but only by targets that link the library: each library gets a
# private include tree in the build directory holding a link to its own source directory, so an
# include that skips a dependency fails to compile.

include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(OVX_WERROR "Treat compiler warnings as errors" OFF)
option(OVX_BUILD_TESTS "Build the tests and the libraries that only tests use" ON)
set(OVX_SANITIZE "" CACHE STRING "Sanitizer set: empty, 'address,undefined' or 'thread'")
set(OVX_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "The shared material beside the repository")
set(OVX_TESTDATA_DIR "${OVX_SHARED_DIR}/testdata" CACHE PATH "Published test vectors")
# CI builds each unit test in one tree only: the sanitizer tree runs them all, and an optimised tree
# configured with 'optimised' keeps only the unit tests that must also run optimised (crypto's, whose
# kernel paths and timing-sensitive code differ between -O0 and -O2). Any other test is declared in
# every tree.
set(OVX_UNIT_TESTS "all" CACHE STRING "Unit tests this tree declares: 'all' or 'optimised'")
set_property(CACHE OVX_UNIT_TESTS PROPERTY STRINGS all optimised)
# 'lines' keeps the line tables (file and line in sanitizer reports, backtraces and profiles) and
# drops the variables and types a debugger shows: a fifth to a third of an optimised unit's time.
set(OVX_DEBUG_INFO "full" CACHE STRING "Debug information: 'full' or 'lines'")
set_property(CACHE OVX_DEBUG_INFO PROPERTY STRINGS full lines)
# A test's sources compile as one unit (in batches): its files share the same heavy headers and
# templates, which are then parsed and instantiated once instead of once per file.
option(OVX_UNITY_TESTS "Compile each test's sources together" ON)

find_program(OVX_CCACHE ccache)
if(OVX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${OVX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OVX_CCACHE})
endif()

# mold links our test binaries several times faster than ld.bfd; the result is the same program.
# Like ld.bfd's default script, it keeps the compiler's start-up, cold and hot code each in a
# section of its own: else every static initializer (one per translation unit) sits beside its
# unit's code across the whole text, and the start of a process faults in a 64 KiB window of the
# executable for each of them (about 2 MiB resident in the window's start).
find_program(OVX_MOLD mold)
if(OVX_MOLD)
  add_link_options(-fuse-ld=mold LINKER:-z,keep-text-section-prefix)
endif()

add_compile_options(-Wall -Wextra)
# Each function and object in a section of its own: the product's links drop what nothing reaches
# (--gc-sections) and lay out the start-up functions together (an ordering file), so the pages
# that a start faults in hold more of what it runs.
add_compile_options(-ffunction-sections -fdata-sections)
if(OVX_DEBUG_INFO STREQUAL "lines")
  # After the build type's -g, so it wins.
  add_compile_options(-g1)
endif()
if(OVX_WERROR)
  add_compile_options(-Werror)
endif()

if(OVX_SANITIZE)
  add_compile_options(-fsanitize=${OVX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${OVX_SANITIZE})
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
# fmt's headers with the compile settings of its package, but not its shared library: ovx_base
# compiles the library's own part into our binaries (platform/base/fmt_library.cpp).
add_library(ovx_fmt_headers INTERFACE IMPORTED)
foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_FEATURES INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(value fmt::fmt ${property})
  set_property(TARGET ovx_fmt_headers PROPERTY ${property} "${value}")
endforeach()
find_package(nlohmann_json REQUIRED)
find_package(benchmark QUIET)

set(OVX_INCLUDE_TREE ${CMAKE_BINARY_DIR}/include-tree)

# Umbrella targets, so that a sanitizer configuration builds only what it runs.
add_custom_target(ovx_unit_tests)
add_custom_target(ovx_tsan_tests)
add_custom_target(ovx_benchmarks)

function(_ovx_expose_headers name include_as)
  set(tree ${OVX_INCLUDE_TREE}/${name})
  get_filename_component(link_parent ${tree}/${include_as} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${tree}/${include_as} SYMBOLIC)
  set(_ovx_tree ${tree} PARENT_SCOPE)
endfunction()

function(ovx_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INCLUDE_AS" "SOURCES;PUBLIC;PRIVATE")
  if(NOT arg_INCLUDE_AS)
    file(RELATIVE_PATH arg_INCLUDE_AS ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  _ovx_expose_headers(${name} ${arg_INCLUDE_AS})
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${_ovx_tree})
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_ovx_tree})
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  endif()
endfunction()

function(ovx_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS})
endfunction()

# A test binary (GoogleTest with its main unless the sources bring their own) registered with CTest.
# Label defaults to "unit". GUI runs it under a private X server and D-Bus session. TSAN also builds
# it in the thread-sanitizer configuration; every other test is left out of that configuration.
# OPTIMISED keeps a unit test in a tree whose OVX_UNIT_TESTS is 'optimised' (so does a directory that
# sets OVX_UNIT_TESTS_RUN_OPTIMISED). With OVX_BUILD_TESTS off no test is declared.
function(ovx_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;TSAN;NO_GTEST_MAIN;OPTIMISED" "TIMEOUT" "SOURCES;DEPS;LABELS;ARGS")
  if(NOT OVX_BUILD_TESTS)
    return()
  endif()
  if(OVX_SANITIZE STREQUAL "thread" AND NOT arg_TSAN)
    return()
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  if(OVX_UNIT_TESTS STREQUAL "optimised" AND arg_LABELS STREQUAL "unit"
     AND NOT arg_OPTIMISED AND NOT OVX_UNIT_TESTS_RUN_OPTIMISED)
    return()
  endif()
  if(arg_TSAN)
    list(APPEND arg_LABELS tsan)
  endif()
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${OVX_UNITY_TESTS})
  if(OVX_UNITY_TESTS)
    # Each test file's helpers sit in an anonymous namespace. Included into the batch, the file
    # looks like a header to GCC, which then warns of every template that holds one of them; the
    # warning guards against headers shared between units, which a batch's files are not.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  # Tests reach loopback only: every test binary refuses other addresses and fails (testing/).
  target_link_libraries(${name} PRIVATE ovx_testing_loopback_only)
  if(arg_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    OVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OVX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    OVX_TESTDATA_DIR="${OVX_TESTDATA_DIR}")
  set(command $<TARGET_FILE:${name}> ${arg_ARGS})
  if(arg_GUI)
    set(command ${CMAKE_SOURCE_DIR}/scripts/with-display ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT})
  if(arg_GUI)
    # xvfb-run -a picks a free display number by probing lock files, which races when two start
    # at once; the GUI tests also load WebKit, the heaviest processes of the suite.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x_display)
  endif()
  if("unit" IN_LIST arg_LABELS)
    add_dependencies(ovx_unit_tests ${name})
  endif()
  if(arg_TSAN)
    add_dependencies(ovx_tsan_tests ${name})
  endif()
endfunction()

# A Google Benchmark binary. CTest runs it once, briefly, under the label "bench", so a broken
# benchmark is caught; the figures themselves come from running it by hand (see bench/README.md).
function(ovx_bench name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  if(NOT benchmark_FOUND OR OVX_SANITIZE)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} benchmark::benchmark)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 300)
  add_dependencies(ovx_benchmarks ${name})
endfunction()

# Adds every immediate subdirectory that has a CMakeLists.txt, in name order.
function(ovx_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
