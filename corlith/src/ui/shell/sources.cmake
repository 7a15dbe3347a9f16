target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/shell_widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/top_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/editor_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filmstrip.cpp
)
