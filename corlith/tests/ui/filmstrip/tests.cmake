# The filmstrip and the history panel, each alone against the fake core.
corlith_qt_test(corlith_filmstrip_test
  SOURCES ui/filmstrip/filmstrip_test.cpp ui/filmstrip/panel_support.hpp
  LIBS velquin_image_fixtures)
# A fixed zone five and a half hours east of UTC, so that local times differ from the core's UTC.
corlith_qt_test(corlith_history_panel_test
  SOURCES ui/filmstrip/history_panel_test.cpp ui/filmstrip/panel_support.hpp
  ENVIRONMENT "TZ=IST-5:30")
