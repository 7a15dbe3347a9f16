# The editor frame and its top bar: without a core, then the program's start-up and main road
# against the real core library of this tree.
corlith_qt_test(corlith_shell_test SOURCES ui/shell/shell_test.cpp
  LIBS velquin_image_fixtures)
target_compile_definitions(corlith_shell_test PRIVATE CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>")
add_dependencies(corlith_shell_test corlith_ffi)
set_tests_properties(corlith_shell_test PROPERTIES TIMEOUT 300)
# The frame as a user meets it, against the fake core.
corlith_qt_test(corlith_shell_flows_test SOURCES ui/shell/frame_flows_test.cpp support/panel_support.hpp)
# The filmstrip alone against the fake core.
corlith_qt_test(corlith_filmstrip_test
  SOURCES ui/shell/filmstrip_test.cpp support/panel_support.hpp
  LIBS velquin_image_fixtures)
corlith_qt_test(corlith_window_keys_test SOURCES ui/shell/window_keys_test.cpp)
# Crop mode through the bars in the frame, against the fake core.
corlith_qt_test(corlith_shell_crop_test SOURCES ui/shell/crop_flow_test.cpp support/panel_support.hpp)
