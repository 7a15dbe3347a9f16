target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export_dialog.hpp
  ${CMAKE_CURRENT_LIST_DIR}/export_dialog.cpp
)
