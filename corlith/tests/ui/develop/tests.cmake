# The develop module's screens: the viewport and the tone panel.
corlith_qt_test(corlith_develop_viewport_test SOURCES
  ui/develop/viewport_test.cpp ui/develop/develop_support.hpp)
corlith_qt_test(corlith_develop_tone_panel_test SOURCES
  ui/develop/tone_panel_test.cpp ui/develop/develop_support.hpp)
