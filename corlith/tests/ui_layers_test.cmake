# The UI layering check: the real sources pass, and a tree with one include against each kind of
# rule fails naming each of them (the debug console stays allowed everywhere).
# Run as: cmake -DSOURCE=<repo> -DWORK=<scratch folder> -P ui_layers_test.cmake
set(check ${SOURCE}/cmake/check_ui_layers.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE}/corlith/src -P ${check}
  RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the UI's own sources break the layering:\n${out}")
endif()

file(REMOVE_RECURSE ${WORK})
set(cases
  "ui/kit/a.cpp|#include \"services/editor_state.hpp\"|ui/kit may not depend on services"
  "ui/kit/b.hpp|#include \"ui/library/catalog_panel.hpp\"|ui/kit may not depend on ui/library"
  "ui/develop/c.cpp|  #  include \"core_client/calls.hpp\"|ui/develop may not depend on core_client"
  "services/d.cpp|#include \"ui/kit/slider.hpp\"|services may not depend on ui"
  "core_client/e.cpp|#include \"app/app_shell.hpp\"|core_client may not depend on app")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  file(WRITE ${WORK}/${file} "${line}\n#include \"services/debug_console.hpp\"\n#include <QWidget>\n")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a tree that breaks the layering passed the check")
endif()
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 2 expected)
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${expected}\":\n${out}")
  endif()
endforeach()
string(FIND "${out}" "debug_console" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the debug console was refused:\n${out}")
endif()
