target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/history_panel.cpp
)
