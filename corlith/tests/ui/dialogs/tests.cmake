# The output dialogs: batch export against the fake core, and against the real core library of
# this tree writing into temporary folders.
corlith_qt_test(corlith_export_dialog_test SOURCES ui/dialogs/export_dialog_test.cpp)
corlith_qt_test(corlith_export_dialog_real_core_test SOURCES ui/dialogs/export_dialog_real_core_test.cpp
  LIBS velquin_image_fixtures)
target_compile_definitions(corlith_export_dialog_real_core_test PRIVATE CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>"
  SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(corlith_export_dialog_real_core_test corlith_ffi)
set_tests_properties(corlith_export_dialog_real_core_test PROPERTIES TIMEOUT 600)
