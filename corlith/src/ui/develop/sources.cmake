# The develop module's screens: the viewport and the tone panel.
target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/view_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crop_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crop_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crop_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crop_bars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_scaler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/param_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/param_slider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grading_wheel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grading_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/masking_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tone_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hsl_color_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hsl_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette_flow_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curve_spline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curve_painter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curve_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curve_section.cpp)
