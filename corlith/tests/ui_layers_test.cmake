# The UI layering check: the real sources pass, and a tree with one include against each kind of
# rule fails naming each of them: direct includes, a chain of includes that brings the bridge
# header into a screen, and a folder without a rule (the debug console stays allowed everywhere).
# Run as: cmake -DSOURCE=<repo> -DWORK=<scratch folder> -P ui_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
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
  "core_client/e.cpp|#include \"app/app_shell.hpp\"|core_client may not depend on app"
  "ui/kit/f.cpp|#include <async/future.hpp>|ui/kit may not depend on async"
  "core_client/g.cpp|#include \"services/editor_state.hpp\"|core_client may not depend on services"
  "ui/library/chain.cpp|#include \"services/chain.hpp\"|ui/library/chain.cpp reaches corlith_bridge.h through services/chain.hpp -> models/chain.hpp: ui/library may not depend on corlith_bridge.h"
  "services/chain.hpp|#include \"models/chain.hpp\"|"
  "models/chain.hpp|#include <corlith_bridge.h>|models may not depend on corlith_bridge.h"
  "widgets/h.cpp||widgets/h.cpp is in a folder without a layering rule")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  file(WRITE ${WORK}/${file} "${line}\n#include \"debug/debug_console.hpp\"\n#include <QWidget>\n")
endforeach()
file(WRITE ${WORK}/debug/debug_console.hpp "#include <QDebug>\n")
file(WRITE ${WORK}/services/editor_state.hpp "#include \"models/chain.hpp\"\n")
file(WRITE ${WORK}/async/future.hpp "\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a tree that breaks the layering passed the check")
endif()
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 2 expected)
  if(NOT expected)
    continue()
  endif()
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${expected}\":\n${out}")
  endif()
endforeach()
string(FIND "${out}" "debug_console" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the debug console was refused:\n${out}")
endif()
