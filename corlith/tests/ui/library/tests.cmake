# The library's panels: the catalog, presets and import panels against the fake core, and their
# flows against the real core with images made by the fixture generator.
corlith_qt_test(corlith_library_rows_test SOURCES ui/library/library_rows_test.cpp ENVIRONMENT "TZ=UTC")
corlith_qt_test(corlith_catalog_panel_test SOURCES ui/library/catalog_panel_test.cpp services/state_support.hpp
  ENVIRONMENT "TZ=UTC")
corlith_qt_test(corlith_presets_panel_test SOURCES ui/library/presets_panel_test.cpp services/state_support.hpp)
corlith_qt_test(corlith_import_panel_test SOURCES ui/library/import_panel_test.cpp services/state_support.hpp)
