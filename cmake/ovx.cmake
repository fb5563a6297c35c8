# Project-wide build settings and the helpers that declare components, tests and benchmarks.
#
#   ovx_library(<name> [SOURCES f...] [HEADERS h...] [PUBLIC deps...] [PRIVATE deps...]
#               [INCLUDE_AS path] [UNITY_BATCH n])
#   ovx_executable(<name> SOURCES f... [DEPS deps...])
#   ovx_test(<name> SOURCES f... [DEPS deps...] [LABELS l...] [ARGS a...] [GUI] [TSAN] [TIMEOUT s]
#            [UNITY_BATCH n] [SHARDS n] [NO_TEST])
#   ovx_bench(<name> SOURCES f... [DEPS deps...])
#   ovx_fuzz_replay(<name> SOURCES f... DEPS deps... HEADER h REPLAYS <test> <entry> <corpus>...)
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
# The same for the libraries and benchmarks: the units of one library include the same headers and
# instantiate the same templates (an SDK operation pays seconds for its headers before its first
# line), so a batch of them costs little more than its dearest file. File-local names must
# therefore differ between the files of a library. Editing one file recompiles its batch.
option(OVX_UNITY_LIBRARIES "Compile each library's sources together, in batches" ON)
# Batch sizes (UNITY_BUILD_BATCH_SIZE): 0 puts every source of a library, or of a test, in one
# unit. Each batch parses the SDK's headers and instantiates its operation skeleton again, which
# costs more than a large unit's own code; a target may ask for smaller batches (UNITY_BATCH).
set(OVX_UNITY_LIBRARY_BATCH "0" CACHE STRING "Sources per unity batch of a library, 0 for all")
set(OVX_UNITY_TEST_BATCH "0" CACHE STRING "Sources per unity batch of a test, 0 for all")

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
#
# A mold link spreads over every core, which speeds up one link on an idle machine; in a build
# that already runs a job on each core the threads only contend, and one a link costs a sixth less
# processor time (OVX_LINK_THREADS=1; the test tree under the address sanitizer, 2.9 against 3.5 s).
set(OVX_LINK_THREADS "" CACHE STRING "Threads of each mold link, empty for one a core")
find_program(OVX_MOLD mold)
if(OVX_MOLD)
  add_link_options(-fuse-ld=mold LINKER:-z,keep-text-section-prefix)
  if(OVX_LINK_THREADS)
    add_link_options(LINKER:--threads=${OVX_LINK_THREADS})
  endif()
endif()

add_compile_options(-Wall -Wextra)
# Each function and object in a section of its own: the product's links drop what nothing reaches
# (--gc-sections) and lay out the start-up functions together (an ordering file), so the pages
# that a start faults in hold more of what it runs. The sections make objects larger (a fifth
# under the address sanitizer) and links slower, so neither the tests and benchmarks (ovx_test,
# ovx_bench) nor the sanitizer trees, whose executables nothing ships or times, ask for them. (A
# sanitized test executable would hardly shrink anyway: the checks' descriptors stay in .data.)
if(NOT OVX_SANITIZE)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# Static libraries as thin archives, their symbol index written as they are made: an archive
# names its objects instead of copying them (a gigabyte in the address-sanitizer tree), and
# ranlib no longer reads every member a second time. Nothing here installs or ships an archive.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcsT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qsT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "")
endforeach()
set(_ovx_no_sections -fno-function-sections -fno-data-sections)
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
  # The sanitizers give every global and every check a descriptor of pointers: a test executable
  # holds about five million of them. Position-dependent, they are resolved when it links, instead
  # of taking a third of its size (126 MB of relocations in the largest) and half a second of each
  # start. Nothing from these trees ships.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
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

# _ovx_link_directory(<name> <include_as>): an include tree holding only a link to the current
# source directory, everything below it included (the crypto library's private tree).
function(_ovx_link_directory name include_as)
  set(tree ${OVX_INCLUDE_TREE}/${name})
  get_filename_component(link_parent ${tree}/${include_as} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${tree}/${include_as} SYMBOLIC)
  set(_ovx_tree ${tree} PARENT_SCOPE)
endfunction()

# _ovx_expose_headers(<name> <include_as> <shared headers>): the include trees of a library in the
# current source directory. Sets _ovx_tree (its public tree) and _ovx_detail_tree.
#
# The public tree holds one forwarding header for each header of the library, at its path from the
# root: every header of the directory and its subdirectories, except those of a subdirectory that
# declares libraries of its own, those under detail/, and, in a directory that declares several
# libraries, those named like a source of another of them (capabilities.hpp when the other compiles
# capabilities.cpp): a header of another library is not reachable without linking that library.
# A library that shares such a header by design names it in HEADERS (the declarations of a module
# loaded at run time, a table generated from a tool's output).
#
# detail/ headers are the component's own: its sources and tests (the targets of the directory and
# below, which get the detail tree) include them by their path from the root, a public header of the
# component by its path relative to itself ("detail/wait_list.hpp"). The forwarding header includes
# the real file by a relative path, so such an include resolves beside the real header; from any
# other unit it fails to compile.
function(_ovx_expose_headers name include_as shared)
  set(tree ${OVX_INCLUDE_TREE}/${name})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(IS_SYMLINK ${tree}/${include_as})  # a tree made by an older configuration
    file(REMOVE ${tree}/${include_as})
  endif()
  file(GLOB_RECURSE found RELATIVE ${dir} ${dir}/*.hpp ${dir}/*.h)
  # Subdirectories that are libraries of their own.
  file(GLOB_RECURSE lists RELATIVE ${dir} ${dir}/*/CMakeLists.txt)
  set(others)
  foreach(list IN LISTS lists)
    file(STRINGS ${dir}/${list} declares REGEX "^[ \t]*ovx_library\\(")
    if(declares)
      get_filename_component(other ${list} DIRECTORY)
      list(APPEND others ${other})
    endif()
  endforeach()
  # The sources of the directory's other libraries.
  file(READ ${dir}/CMakeLists.txt text)
  string(REGEX MATCHALL "ovx_library\\([^)]*\\)" blocks "${text}")
  set(foreign)
  foreach(block IN LISTS blocks)
    string(REGEX MATCHALL "[^ \t\r\n()]+" tokens "${block}")
    list(GET tokens 1 library)
    if(NOT library STREQUAL name)
      list(APPEND foreign ${tokens})
    endif()
  endforeach()
  set(wanted)
  set(detail_dirs)
  foreach(header IN LISTS found)
    set(skip FALSE)
    foreach(other IN LISTS others)
      string(FIND "${header}" "${other}/" at)
      if(at EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    endif()
    if(header MATCHES "^(.*/)?detail/")
      string(REGEX REPLACE "^((.*/)?detail)/.*" "\\1" detail_dir "${header}")
      list(APPEND detail_dirs ${detail_dir})
      continue()
    endif()
    string(REGEX REPLACE "\\.[^./]*$" "" stem "${header}")
    if("${stem}.cpp" IN_LIST foreign AND NOT header IN_LIST shared)
      continue()
    endif()
    list(APPEND wanted ${header})
  endforeach()
  # Forwarding headers; rewritten only when their text changes, so a new configuration rebuilds
  # nothing. Those of headers that are gone are removed.
  file(GLOB_RECURSE stale LIST_DIRECTORIES false RELATIVE ${tree}/${include_as} ${tree}/${include_as}/*)
  foreach(header IN LISTS wanted)
    list(REMOVE_ITEM stale ${header})
    set(forward ${tree}/${include_as}/${header})
    get_filename_component(forward_dir ${forward} DIRECTORY)
    file(RELATIVE_PATH target ${forward_dir} ${dir}/${header})
    file(CONFIGURE OUTPUT ${forward} CONTENT "#include \"${target}\"\n" @ONLY)
  endforeach()
  foreach(gone IN LISTS stale)
    file(REMOVE ${tree}/${include_as}/${gone})
  endforeach()
  file(MAKE_DIRECTORY ${tree})
  set(_ovx_tree ${tree} PARENT_SCOPE)

  set(detail_tree ${OVX_INCLUDE_TREE}/${name}.detail)
  file(REMOVE_RECURSE ${detail_tree})
  list(REMOVE_DUPLICATES detail_dirs)
  foreach(detail_dir IN LISTS detail_dirs)
    get_filename_component(link_parent ${detail_tree}/${include_as}/${detail_dir} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
    file(CREATE_LINK ${dir}/${detail_dir} ${detail_tree}/${include_as}/${detail_dir} SYMBOLIC)
  endforeach()
  set(_ovx_detail_tree "")
  if(detail_dirs)
    set(_ovx_detail_tree ${detail_tree})
  endif()
  set(_ovx_detail_tree ${_ovx_detail_tree} PARENT_SCOPE)
endfunction()

# Batches the target's sources (see OVX_UNITY_LIBRARIES). Each file's helpers sit in an anonymous
# namespace; included into the batch, the file looks like a header to GCC, which then warns of every
# template that holds one of them (-Wsubobject-linkage): the warning guards against headers shared
# between units, which a batch's files are not.
function(_ovx_unity name enabled batch)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${enabled} UNITY_BUILD_BATCH_SIZE ${batch})
  if(enabled)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(ovx_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INCLUDE_AS;UNITY_BATCH" "SOURCES;HEADERS;PUBLIC;PRIVATE")
  if(NOT arg_INCLUDE_AS)
    file(RELATIVE_PATH arg_INCLUDE_AS ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  _ovx_expose_headers(${name} ${arg_INCLUDE_AS} "${arg_HEADERS}")
  if(_ovx_detail_tree)
    # The component's own targets: this directory's and its subdirectories' declared from here on.
    include_directories(${_ovx_detail_tree})
  endif()
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    if(NOT DEFINED arg_UNITY_BATCH)
      set(arg_UNITY_BATCH ${OVX_UNITY_LIBRARY_BATCH})
    endif()
    _ovx_unity(${name} ${OVX_UNITY_LIBRARIES} ${arg_UNITY_BATCH})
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
# NO_TEST builds the executable under its label's umbrella target and leaves registering its runs
# (add_test) to the caller.
function(ovx_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;TSAN;NO_GTEST_MAIN;OPTIMISED;NO_TEST" "TIMEOUT;UNITY_BATCH;SHARDS" "SOURCES;DEPS;LABELS;ARGS")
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
  if(NOT DEFINED arg_UNITY_BATCH)
    set(arg_UNITY_BATCH ${OVX_UNITY_TEST_BATCH})
  endif()
  _ovx_unity(${name} ${OVX_UNITY_TESTS} ${arg_UNITY_BATCH})
  # In an optimised tree the libraries under test are what ships, optimised; the test's own code
  # (assertions, fixtures, the matchers' templates) compiles unoptimised, in half the time of -O2.
  # (-O1 costs the same here and brings GCC 12's false maybe-uninitialized reports on moved
  # variants.) The thread-sanitizer tree's tests too: its -O1 costs a test unit 15 to 30 % more,
  # and the sanitizer instruments every access at any level. A test that must itself run
  # optimised (crypto's kernel and timing tests, the freed-memory ones) keeps the build type's
  # level.
  if((NOT OVX_SANITIZE OR OVX_SANITIZE STREQUAL "thread") AND NOT arg_OPTIMISED AND NOT OVX_UNIT_TESTS_RUN_OPTIMISED)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  endif()
  target_compile_options(${name} PRIVATE ${_ovx_no_sections})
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
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(arg_NO_TEST)
    set(tests)
  elseif(arg_SHARDS)
    # A test that runs minutes on one core alone is split by GoogleTest's sharding into tests
    # <name>_shard_<i>, each running every n-th case in a process of its own. They are started
    # before the others (COST), which then fill the other cores instead of waiting on them.
    math(EXPR last "${arg_SHARDS} - 1")
    set(tests)
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_shard_${shard} COMMAND ${command})
      set_tests_properties(${name}_shard_${shard} PROPERTIES COST 1000
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${name}_shard_${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${command})
    set(tests ${name})
  endif()
  if(tests)
    set_tests_properties(${tests} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT})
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
  _ovx_unity(${name} ${OVX_UNITY_LIBRARIES} ${OVX_UNITY_LIBRARY_BATCH})
  target_compile_options(${name} PRIVATE ${_ovx_no_sections})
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

# Wrong-include probes of a layer, and the test that builds them (label unit).
#   ovx_layering_probe(<name> SOURCE <file> DEPS <deps...> [REFUSES <include>])
#   ovx_layering_test(<name> PROBES <probe names...>)
# A probe is one unit linking DEPS. Without REFUSES it must compile; with it, it must fail on
# exactly that include (a header of a library it does not link, a detail/ header of another
# component, a layer above). The probes are built by the test alone, never by a default build.
function(ovx_layering_probe name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;REFUSES" "DEPS")
  if(NOT OVX_BUILD_TESTS)
    return()
  endif()
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${arg_SOURCE})
  target_link_libraries(${name} PRIVATE ${arg_DEPS})
  set_property(TARGET ${name} PROPERTY OVX_REFUSES "${arg_REFUSES}")
endfunction()

function(ovx_layering_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROBES")
  if(NOT OVX_BUILD_TESTS OR OVX_SANITIZE STREQUAL "thread"
     OR (OVX_UNIT_TESTS STREQUAL "optimised" AND NOT OVX_UNIT_TESTS_RUN_OPTIMISED))
    return()
  endif()
  set(probes "")
  foreach(probe IN LISTS arg_PROBES)
    get_target_property(refuses ${probe} OVX_REFUSES)
    if(NOT refuses)
      set(refuses "")
    endif()
    string(APPEND probes ",${probe}|${refuses}")
  endforeach()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPROBES=${probes}
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake)
  # Each runs the build tool in the tree: one at a time.
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300 RESOURCE_LOCK ovx_build_tree)
endfunction()

# Fuzz entry points (declared in HEADER) built as one corpus-replay executable, with a test for
# each: REPLAYS lists, for each, the test's name, the entry point and its corpus directory. Every
# file below the corpus goes through the entry, so the fuzz target compiles and its seeds pass in
# every build. The entries of one source share an executable: each more would compile that source
# and link the component again. scripts/fuzz builds the libFuzzer binaries from the same entries.
function(ovx_fuzz_replay name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER" "SOURCES;DEPS;REPLAYS")
  ovx_test(${name}
    SOURCES ${arg_SOURCES} ${CMAKE_SOURCE_DIR}/testing/fuzz/corpus_replay.cpp
    DEPS ${arg_DEPS}
    NO_GTEST_MAIN
    NO_TEST)
  if(NOT TARGET ${name})
    return()
  endif()
  set(table "")
  set(replays ${arg_REPLAYS})
  while(replays)
    list(POP_FRONT replays test entry corpus)
    string(APPEND table "{\"${entry}\", &${entry}},\n")
    add_test(NAME ${test} COMMAND ${name} ${entry} ${corpus})
    set_tests_properties(${test} PROPERTIES LABELS unit TIMEOUT 300)
  endwhile()
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.inc)
  file(CONFIGURE OUTPUT ${entries} CONTENT "${table}")
  target_compile_definitions(${name} PRIVATE OVX_FUZZ_HEADER="${arg_HEADER}" OVX_FUZZ_ENTRIES="${entries}")
endfunction()
