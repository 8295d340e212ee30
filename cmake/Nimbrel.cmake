# Build helpers shared by every folder.
#
#   nb_library(<target> [DEPS ...] [PRIVATE_DEPS ...] [SOURCES file ...] [EXCLUDE file ...])
#       a static library of every *.cxx of the calling folder and of its linux/ subfolder (or of
#       the SOURCES given). DEPS are the libraries it uses, PRIVATE_DEPS those only its sources
#       use: every library of the tree it includes a header of must be among them (or below
#       them); the test "layering" checks that.
#   nb_tests(<library> [GTK] [DEPS ...] [ENV VAR=value ...] [TESTS file ...] [EXCLUDE file ...]
#            [PREFIX name])
#       one test program per tests/*_test.cxx of the calling folder (or per file of TESTS),
#       named <library>_<file> (<PREFIX>_<file>); every test program links nb_test_support.
#       GTK: programs that show GTK on an X server of their own (one per program: GTK opens one
#       display per process); they link GTK and X11 and run without the accessibility bridge,
#       and the caches GTK, fontconfig and GLib keep for the process's life are not our leaks
#   nb_test(<target> SOURCES ... DEPS ... [ENV VAR=value ...] [TIMEOUT s])
#       a test program on GoogleTest; it counts as skipped in ctest when all its tests skipped
#       (exit code 77, plat/tests/TestMain.cxx), and its skip messages say why (plat/tests/Skip.h)
#   nb_fuzz(<name> SOURCE <file> DEPS ... [CORPUS <dir>])
#   nb_bench(<target> SOURCES ... DEPS ...)
#   nb_resources(<target> FILES file ...)
#       embeds the files into the program, found by file name through os::findBuiltinResource

set(NB_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

add_library(nb_options INTERFACE)
target_compile_options(nb_options INTERFACE ${NB_WARNINGS})
target_include_directories(nb_options INTERFACE ${CMAKE_SOURCE_DIR}/kdcore/base
  ${CMAKE_SOURCE_DIR}/kdcore/libs ${CMAKE_SOURCE_DIR}/kdcore/uilibs ${CMAKE_SOURCE_DIR}/libs)
target_compile_definitions(nb_options INTERFACE _GNU_SOURCE)
if(NB_WERROR)
  target_compile_options(nb_options INTERFACE -Werror)
endif()
# At -O3 GCC 12 takes std::string's operator+ for an overlapping copy, a growing byte vector for
# a copy out of bounds and a comparison of byte vectors for an impossible read (false positives
# of the compiler, gone in GCC 13); the sanitizer build keeps these warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(nb_options INTERFACE $<$<CONFIG:Release>:-Wno-restrict -Wno-stringop-overread -Wno-array-bounds>)
endif()
if(NB_SANITIZE)
  set(NB_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  target_compile_options(nb_options INTERFACE ${NB_SAN_FLAGS})
  target_link_options(nb_options INTERFACE ${NB_SAN_FLAGS})
endif()
if(NB_TSAN)
  if(NB_SANITIZE)
    message(FATAL_ERROR "NB_TSAN and NB_SANITIZE exclude each other")
  endif()
  set(NB_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(nb_options INTERFACE ${NB_TSAN_FLAGS})
  target_link_options(nb_options INTERFACE ${NB_TSAN_FLAGS})
endif()
if(NB_FUZZ)
  target_compile_options(nb_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
      -fno-omit-frame-pointer)
  target_link_options(nb_options INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(nb_options INTERFACE Threads::Threads)

function(nb_library target)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(A_SOURCES)
    set(sources ${A_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cxx
      ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cxx)
  endif()
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC nb_options ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  # The libraries of README's Layout table, which the test "layering" checks.
  set_property(GLOBAL APPEND PROPERTY NB_LIBRARIES ${target})
endfunction()

function(nb_tests lib)
  cmake_parse_arguments(A "GTK" "TIMEOUT;PREFIX" "DEPS;ENV;TESTS;EXCLUDE" ${ARGN})
  if(A_GTK)
    if(NOT TARGET PkgConfig::GTK)
      find_package(PkgConfig REQUIRED)
      pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
    endif()
    list(APPEND A_DEPS PkgConfig::GTK PkgConfig::X11)
    list(APPEND A_ENV
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/kdcore/uilibs/ui/tests/lsan.supp:print_suppressions=0"
      "NO_AT_BRIDGE=1")
  endif()
  if(A_TESTS)
    list(TRANSFORM A_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tests)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cxx)
  endif()
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(A_PREFIX)
    set(prefix ${A_PREFIX})
  else()
    string(REGEX REPLACE "^nb_" "" prefix ${lib})
  endif()
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    nb_test(${prefix}_${name} SOURCES ${t} DEPS ${lib} ${A_DEPS} ENV ${A_ENV} TIMEOUT ${A_TIMEOUT})
  endforeach()
endfunction()

# A test program's own sources (not the libraries under test, which are built as configured) are
# compiled without optimisation: GoogleTest's macros make them four fifths of the compile time of
# a build at -O1 or -O3, and at -O0 they take a quarter to a half of it. They keep the sanitizers
# and every definition (NDEBUG included) of the configuration.
set(NB_TEST_DRIVER_OPT -O0)

# Environment every test runs in: a private home and XDG tree so no test touches the
# developer's own configuration, and sanitizer settings that fail loudly.
set(NB_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${NB_TEST_HOME})
set(NB_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp"
  "HOME=${NB_TEST_HOME}"
  "XDG_CONFIG_HOME=${NB_TEST_HOME}/.config"
  "XDG_DATA_HOME=${NB_TEST_HOME}/.local/share"
  "XDG_STATE_HOME=${NB_TEST_HOME}/.local/state"
  "XDG_CACHE_HOME=${NB_TEST_HOME}/.cache")

# Test helpers that the tests of several libraries share: header-only, kept in their library's
# tests/ folder and included by library, as in #include <plat/tests/TempDir.h>.
if(NB_TESTS)
  add_library(nb_test_support INTERFACE)
  target_sources(nb_test_support INTERFACE FILE_SET HEADERS
    BASE_DIRS ${CMAKE_SOURCE_DIR}/kdcore/base
    FILES ${CMAKE_SOURCE_DIR}/kdcore/base/plat/tests/Eventually.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/plat/tests/LogTestDest.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/plat/tests/TempDir.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/plat/tests/Peer.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/plat/tests/Skip.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/os/tests/ReachableCopy.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/os/tests/RegTestRoot.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/os/tests/Xvfb.h
          ${CMAKE_SOURCE_DIR}/kdcore/base/rfb/tests/Pixels.h)
  target_link_libraries(nb_test_support INTERFACE GTest::gtest GTest::gmock)
  # Where the tests find their data files; only tests know the source tree. A header rather
  # than a definition on every test's command line: only the tests that include it depend on
  # where the checkout lies, so the compiler cache serves the others to any clone.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-support/plat/tests/SourceRoot.h
    CONTENT "// Generated by cmake/Nimbrel.cmake: where the tests find their data files.\n#pragma once\n#define NB_SOURCE_ROOT \"@CMAKE_SOURCE_DIR@\"\n")
  target_include_directories(nb_test_support INTERFACE ${CMAKE_BINARY_DIR}/test-support)
  # GoogleTest's main, ending with 77 when every test of the program was skipped.
  add_library(nb_test_main STATIC ${CMAKE_SOURCE_DIR}/kdcore/base/plat/tests/TestMain.cxx)
  target_link_libraries(nb_test_main PRIVATE nb_options nb_plat GTest::gtest)
endif()

# Under clang every test program reads GoogleTest and the standard library's headers, the larger
# part of its compile time, from one precompiled header made once (GCC's precompiled headers are
# too large to load faster than it parses). Only headers from outside the tree go in, so a test
# that forgets an include of its own still fails in the build without it.
if(NB_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-support/test_pch.cxx
    CONTENT "// Generated by cmake/Nimbrel.cmake: the source the tests' precompiled header is made with.\n")
  add_library(nb_test_pch OBJECT ${CMAKE_BINARY_DIR}/test-support/test_pch.cxx)
  target_link_libraries(nb_test_pch PRIVATE nb_options GTest::gtest)
  # The toolkit's tests compile with -pthread, and a precompiled header serves only a compile
  # that agrees with it on that: all do.
  target_compile_options(nb_test_pch PRIVATE ${NB_TEST_DRIVER_OPT} -pthread)
  target_precompile_headers(nb_test_pch PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono>
    <cstdint> <cstring> <functional> <map> <memory> <mutex> <set> <string> <thread> <vector>)
  if(NB_PCH_LAUNCHER)
    set_target_properties(nb_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${NB_PCH_LAUNCHER}")
  endif()
  # The tests name it by its path in the build folder, where the compiler runs: the same in
  # every clone, so the compiler cache serves their objects to any of them.
  set(NB_TEST_PCH CMakeFiles/nb_test_pch.dir/cmake_pch.hxx.pch)
endif()

function(nb_test target)
  if(NOT NB_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE nb_options ${A_DEPS} nb_test_support nb_test_main)
  target_compile_options(${target} PRIVATE ${NB_TEST_DRIVER_OPT})
  if(TARGET nb_test_pch)
    # The test's own sources, not those generated for it, which nothing orders after the header.
    set_property(SOURCE ${A_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -pthread -include-pch
      ${NB_TEST_PCH})
    set_property(SOURCE ${A_SOURCES} APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/${NB_TEST_PCH})
  endif()
  # In a new order every run: no test may rely on what another left behind.
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 --gtest_shuffle)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # A program whose every test was skipped (plat/tests/Skip.h says why) ends with 77.
  set_tests_properties(${target} PROPERTIES TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77
    ENVIRONMENT "${NB_TEST_ENV};${A_ENV}")
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput. Without libFuzzer it links a small driver that
# replays every file of its seed corpus, and that replay is a test.
function(nb_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  set(target fuzz_${name})
  if(NB_FUZZ)
    add_executable(${target} ${A_SOURCE})
    target_link_libraries(${target} PRIVATE nb_options ${A_DEPS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  elseif(NB_TESTS)
    if(NOT TARGET nb_fuzz_replay)
      add_library(nb_fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cxx)
      target_link_libraries(nb_fuzz_replay PRIVATE nb_options)
    endif()
    add_executable(${target} ${A_SOURCE})
    target_link_libraries(${target} PRIVATE nb_options ${A_DEPS} nb_fuzz_replay)
    target_compile_options(${target} PRIVATE ${NB_TEST_DRIVER_OPT})
    add_test(NAME ${target} COMMAND ${target} ${A_CORPUS})
    set_tests_properties(${target} PROPERTIES TIMEOUT 600 ENVIRONMENT "${NB_TEST_ENV}")
  endif()
endfunction()

function(nb_bench target)
  if(NOT NB_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE nb_options ${A_DEPS} benchmark::benchmark
    benchmark::benchmark_main)
endfunction()

# The files become byte arrays in a generated source of the target, registered at start. For a
# static library the linker is told to keep that source, which nothing else refers to, in every
# program that links the library. The target must link nb_os_resources (nb_os does).
set(NB_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedResources.cmake)
function(nb_resources target)
  cmake_parse_arguments(A "" "" "FILES" ${ARGN})
  if(NOT A_FILES)
    message(FATAL_ERROR "nb_resources(${target}): no FILES")
  endif()
  set(files)
  foreach(f ${A_FILES})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${abs})
  endforeach()
  string(MAKE_C_IDENTIFIER ${target} id)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cxx)
  string(REPLACE ";" "|" fileArg "${files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DID=${id} -DFILES=${fileArg} -P ${NB_EMBED_SCRIPT}
    DEPENDS ${files} ${NB_EMBED_SCRIPT}
    COMMENT "Embedding resources of ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} INTERFACE "LINKER:--undefined=nb_resources_${id}")
  endif()
endfunction()
