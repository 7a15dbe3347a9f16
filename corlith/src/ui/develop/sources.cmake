# The develop module's screens: the viewport and the tone panel.
target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/view_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_scaler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/param_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/param_slider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grading_wheel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grading_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tone_panel.cpp)
