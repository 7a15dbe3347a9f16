# A develop test against the real core library of this tree; its grabs go under the build folder.
function(corlith_develop_real_core_test name source)
  corlith_qt_test(${name} SOURCES ${source} LIBS velquin_image_fixtures)
  target_compile_definitions(${name} PRIVATE
    CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>" ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/develop")
  add_dependencies(${name} corlith_ffi)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# The develop module's screens: the viewport and the tone panel.
corlith_qt_test(corlith_develop_viewport_test SOURCES
  ui/develop/viewport_test.cpp ui/develop/develop_support.hpp)
corlith_qt_test(corlith_develop_picture_scaler_test SOURCES ui/develop/picture_scaler_test.cpp)
corlith_qt_test(corlith_develop_tone_panel_test SOURCES
  ui/develop/tone_panel_test.cpp ui/develop/develop_support.hpp)
corlith_qt_test(corlith_develop_grading_test SOURCES
  ui/develop/grading_test.cpp ui/develop/develop_support.hpp)
# A drag against the real core library; its grabs are saved under the build folder.
corlith_develop_real_core_test(corlith_develop_drag_test ui/develop/drag_real_core_test.cpp)
# The HSL and palette sections against the fake core.
corlith_qt_test(corlith_develop_hsl_palette_test SOURCES
  ui/develop/hsl_palette_test.cpp ui/develop/develop_support.hpp)
# The HSL and palette sections against the real core library; its grab is saved under the build folder.
corlith_develop_real_core_test(corlith_develop_hsl_palette_real_core_test ui/develop/hsl_palette_real_core_test.cpp)
# The grading wheels against the real core library: the picture tints the way a wheel points.
corlith_develop_real_core_test(corlith_develop_grading_real_core_test ui/develop/grading_real_core_test.cpp)
# The tone curve editor; its spline is checked against the core's own curve evaluation.
corlith_qt_test(corlith_develop_curve_test SOURCES
  ui/develop/curve_editor_test.cpp ui/develop/develop_support.hpp
  LIBS corlith_dag)
# Crop mode's geometry and controller, as tables.
corlith_qt_test(corlith_develop_crop_geometry_test SOURCES ui/develop/crop_geometry_test.cpp)
# Crop mode in the viewport against the fake core.
corlith_qt_test(corlith_develop_crop_mode_test SOURCES
  ui/develop/crop_mode_test.cpp ui/develop/develop_support.hpp)
# Crop mode against the real core library: the export holds what the frame showed.
corlith_develop_real_core_test(corlith_develop_crop_real_core_test ui/develop/crop_real_core_test.cpp)
# The crop bars over a controller of their own.
corlith_qt_test(corlith_develop_crop_bars_test SOURCES ui/develop/crop_bars_test.cpp)
# The masking panel and the viewport's mask washes against the fake core.
corlith_qt_test(corlith_develop_masking_test SOURCES
  ui/develop/masking_panel_test.cpp ui/develop/develop_support.hpp)
# A mask layer's exposure against the real core library; its grab is saved under the build folder.
corlith_develop_real_core_test(corlith_develop_masking_real_core_test ui/develop/masking_real_core_test.cpp)
