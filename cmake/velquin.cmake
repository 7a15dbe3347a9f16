# Helpers shared by every component's CMakeLists.

find_package(GTest REQUIRED)
include(GoogleTest)

# velquin_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One gtest binary; each of its tests becomes a ctest test.
function(velquin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(VELQUIN_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/lsan_suppressions.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELQUIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
