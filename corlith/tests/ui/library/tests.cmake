# The library's panels: the catalog, presets and import panels against the fake core, and their
# flows against the real core with images made by the fixture generator.
corlith_qt_test(corlith_catalog_panel_test SOURCES ui/library/catalog_panel_test.cpp
  ENVIRONMENT "TZ=UTC")
corlith_qt_test(corlith_presets_panel_test SOURCES ui/library/presets_panel_test.cpp)
corlith_qt_test(corlith_import_panel_test SOURCES ui/library/import_panel_test.cpp)
# The history panel; a fixed zone five and a half hours east of UTC, so that local times differ
# from the core's UTC.
corlith_qt_test(corlith_history_panel_test
  SOURCES ui/library/history_panel_test.cpp support/panel_support.hpp
  ENVIRONMENT "TZ=IST-5:30")

# Against the real core library of this tree; the panels are grabbed as screenshots on the way.
corlith_qt_test(corlith_library_real_core_test SOURCES ui/library/library_real_core_test.cpp
  LIBS velquin_image_fixtures)
target_compile_definitions(corlith_library_real_core_test PRIVATE CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>"
  SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(corlith_library_real_core_test corlith_ffi)
set_tests_properties(corlith_library_real_core_test PROPERTIES TIMEOUT 600)
