# ovaro_module_sources(<out-var> <dir>): the module sources of one folder, tests left out.
function(ovaro_module_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# ovaro_test_sources(<out-var> <dir>...): the *_test.cpp files beside the modules.
function(ovaro_test_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND all ${srcs})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# ovaro_test_code(<target>): a test program's own code is built for debugging (-Og) where the build
# optimises. The code under test keeps the build's -O2 in the libraries it links; the tests' own objects,
# where GoogleTest's and the JSON library's templates make the build's costliest files, take about a third
# less to compile. (The debug preset has the full debug info a debugger wants.)
function(ovaro_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
endfunction()

# The environment that turns glibc's malloc checks on in every program a test starts: the checking allocator
# preloaded, and freed memory overwritten. A corrupted heap then ends the program at once with glibc's line
# ("double free or corruption (out)"), which the window and headless tests look for.
set(OVARO_MALLOC_CHECKS "GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.perturb=165"
                        "LD_PRELOAD=libc_malloc_debug.so.0")

# ovaro_gtest(<name> LABEL <label> [COST <seconds>] SOURCES ... LIBS ...): one GoogleTest program, its cases
# registered with CTest. COST, for a program whose cases take seconds each: ctest starts them before the
# short cases when it has no times of its own (a fresh clone), so that none of them ends the run alone.
function(ovaro_gtest name)
  cmake_parse_arguments(T "" "LABEL;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ovaro_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} ${cost} DISCOVERY_TIMEOUT 60)
endfunction()

# The default build compiles each target's sources in batches of eight, one file including them (CMake's unity
# build, switched on in CMakePresets.json): the standard library, GoogleTest and the JSON library are parsed
# once per batch instead of once per file, which takes the cold build from about 3,500 to 1,600 CPU-seconds.
# Each source's unnamed namespace is shared with the rest of its batch, so two files of one target must not
# define the same name there. The fuzz build (clang) compiles the sources it takes one by one.
#
# ovaro_mark_unity_includes(<dir>): clang-tidy reads the batches (scripts/lib/tidy.sh), and a batch's
# `#include` of a .cpp file is what bugprone-suspicious-include reports; each generated include says it
# is meant, for every target under <dir>.
function(ovaro_mark_unity_includes dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE
                 "// NOLINTNEXTLINE(bugprone-suspicious-include): this file is the build's batch of sources")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ovaro_mark_unity_includes(${subdir})
  endforeach()
endfunction()

# The tests' own waits stretch on a slow or busy machine (OVARO_TEST_TIME_FACTOR, which scripts/test
# sets from the machine's cores and load as the tests start); ctest's time limits stretch with them, so
# that ctest never ends a test that is only slow before the test's own deadlines run out and print why.
set(OVARO_TEST_TIME_FACTOR 1 CACHE STRING "Factor of the tests' time limits: a whole number, 1 or more")
# Multiplies the TIMEOUT of every test of the calling folder that has one.
function(ovaro_stretch_test_timeouts)
  if(NOT OVARO_TEST_TIME_FACTOR MATCHES "^[1-9][0-9]*$" OR OVARO_TEST_TIME_FACTOR EQUAL 1)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT seconds)
    if(seconds)
      math(EXPR stretched "${seconds} * ${OVARO_TEST_TIME_FACTOR}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${stretched})
    endif()
  endforeach()
endfunction()
