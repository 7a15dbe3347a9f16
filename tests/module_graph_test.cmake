# cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P module_graph_test.cmake
# The module graph and its check (cmake/module_graph.cmake, cmake/check_module_includes.cmake) on a
# small checkout placed where a test of the absolute path goes wrong: in a folder named src (which
# would make every library of the checkout a module), in one whose name holds regex characters, and
# inside the application layer of another checkout (where every module looks like one of that layer).
# In each place a clean tree passes, and an include of an unlinked module and a domain module that
# links the application layer are still refused.

cmake_minimum_required(VERSION 3.25)

# Only the folders and links count: the libraries are built from an empty C file, and the headers
# and sources the check reads are not compiled.
set(top_cmake [=[
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES C)
option(PROBE_LAYER_FAULT "A domain module links the application layer" OFF)
include("${VELQUIN_CMAKE_DIR}/module_graph.cmake")
add_subdirectory(corlith-core)
velquin_write_module_graph("${CMAKE_BINARY_DIR}/module_graph.cmake")
]=])
set(core_cmake [=[
add_library(corlith_core INTERFACE)
add_subdirectory(src/domain/shape)
add_subdirectory(src/application/draw)
if(PROBE_LAYER_FAULT)
  add_subdirectory(src/domain/outline)
endif()
add_subdirectory(tests)
target_link_libraries(corlith_core INTERFACE probe_shape probe_draw)
]=])
set(module_cmake [=[
add_library(@name@ STATIC ${VELQUIN_PROBE_STUB})
target_include_directories(@name@ PUBLIC ${CMAKE_SOURCE_DIR}/corlith-core/src)
target_link_libraries(@name@ PUBLIC @links@)
]=])

function(write_module folder name links)
  string(CONFIGURE "${module_cmake}" text @ONLY)
  file(WRITE "${folder}/CMakeLists.txt" "${text}")
endfunction()

function(check_tree root build expect_ok expected_problems)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DGRAPH=${build}/module_graph.cmake -P ${SOURCE}/cmake/check_module_includes.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(expect_ok AND NOT rc EQUAL 0)
    message(SEND_ERROR "${root}: a clean tree is refused:\n${said}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(SEND_ERROR "${root}: a faulty tree passes:\n${said}")
  endif()
  foreach(problem IN LISTS expected_problems)
    string(FIND "${said}" "${problem}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${root}: the check does not say\n  ${problem}\nIt says:\n${said}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK}")
foreach(place IN ITEMS "home/src/velquin" "home/c++ code/velquin" "old/corlith-core/src/application/velquin")
  set(root "${WORK}/${place}")
  set(build "${WORK}/${place}-build")
  set(core "${root}/corlith-core")
  file(WRITE "${root}/CMakeLists.txt" "${top_cmake}")
  file(WRITE "${root}/stub.c" "")
  file(WRITE "${core}/CMakeLists.txt" "${core_cmake}")
  write_module("${core}/src/domain/shape" probe_shape "")
  write_module("${core}/src/domain/outline" probe_outline probe_draw)
  write_module("${core}/src/application/draw" probe_draw probe_shape)
  file(WRITE "${core}/src/domain/shape/shape.hpp" "#pragma once\n")
  file(WRITE "${core}/src/domain/shape/shape.cpp" "#include \"shape.hpp\"\n")
  file(WRITE "${core}/src/domain/outline/outline.hpp" "#include \"domain/shape/shape.hpp\"\n")
  file(WRITE "${core}/src/application/draw/draw.hpp" "#include \"domain/shape/shape.hpp\"\n")
  # The tests are no module: they include whatever they test.
  file(WRITE "${core}/tests/CMakeLists.txt" "add_library(probe_tests STATIC \${VELQUIN_PROBE_STUB})\n")
  file(WRITE "${core}/tests/draw_test.cpp"
       "#include \"application/draw/draw.hpp\"\n#include \"domain/shape/shape.hpp\"\n")

  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${root} -B ${build} -G Ninja
            -DVELQUIN_CMAKE_DIR=${SOURCE}/cmake -DVELQUIN_PROBE_STUB=${root}/stub.c
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${root}: configure failed:\n${out}${err}")
  endif()
  check_tree("${root}" "${build}" TRUE "")

  # An upward include in the domain layer, and a domain module linking the application layer.
  file(WRITE "${core}/src/domain/shape/shape.cpp" "#include \"application/draw/draw.hpp\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROBE_LAYER_FAULT=ON ${build}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${root}: configure failed:\n${out}${err}")
  endif()
  check_tree("${root}" "${build}" FALSE
    "corlith-core/src/domain/shape/shape.cpp: \"application/draw/draw.hpp\" is in probe_draw, which probe_shape does not link;probe_outline is a domain module but links probe_draw of the application layer")
endforeach()
