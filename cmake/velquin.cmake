# Helpers shared by every component's CMakeLists.

find_package(GTest REQUIRED)
include(GoogleTest)

# The sanitizer trees build the tests' own code at -O0: it compiles in about half the time there,
# and the code under test keeps the tree's optimisation.
set(VELQUIN_TEST_COMPILE_OPTIONS "" CACHE STRING
    "Compile options added for the test programs' own sources (after the build type's flags)")
# The test files of one binary include the same large headers; compiled together they are parsed once.
option(VELQUIN_UNITY_TESTS "Compile the sources of each test binary with several of them as one unit" OFF)

# velquin_test_settings(TARGET): the options above, for a test program not made by velquin_test.
function(velquin_test_settings target)
  if(VELQUIN_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${VELQUIN_TEST_COMPILE_OPTIONS})
  endif()
  # The fuzzers need coverage of the code under test only, not of the tests'.
  if(VELQUIN_FUZZ_TARGETS)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# velquin_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One gtest binary; each of its tests becomes a ctest test.
function(velquin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velquin_test_settings(${name})
  set(cpp_sources ${T_SOURCES})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH cpp_sources cpp_count)
  if(VELQUIN_UNITY_TESTS AND cpp_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(VELQUIN_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/lsan_suppressions.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELQUIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
