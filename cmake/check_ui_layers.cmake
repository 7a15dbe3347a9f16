# The UI's one-way dependencies: screens -> state objects (services) -> core client, and the kit
# below the screens. Run as: cmake -DROOT=<corlith/src> -P check_ui_layers.cmake
# Each line names a folder (a path under ROOT, or a pattern for ui/<screens>) and the include roots
# its files must not use. The debug console (services/debug_console.hpp) is written to from every
# layer, so it is never refused.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
set(rules
  "ui/kit|services models core_client app ui/shell ui/library ui/develop ui/dialogs ui/widgets"
  "ui/shell|core_client app"
  "ui/library|core_client app"
  "ui/develop|core_client app"
  "ui/dialogs|core_client app"
  "ui/widgets|core_client app"
  "services|ui app"
  "models|ui app services"
  "core_client|ui app services"
  "async|ui app services models core_client")
set(problems "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 refused)
  string(REPLACE " " ";" refused "${refused}")
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      if(header STREQUAL "services/debug_console.hpp")
        continue()
      endif()
      foreach(r IN LISTS refused)
        string(LENGTH "${r}/" n)
        string(SUBSTRING "${header}" 0 ${n} head)
        if(head STREQUAL "${r}/")
          file(RELATIVE_PATH rel "${ROOT}" "${f}")
          list(APPEND problems "${rel} includes ${header}: ${folder} may not depend on ${r}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "UI layering:\n  ${text}")
endif()
