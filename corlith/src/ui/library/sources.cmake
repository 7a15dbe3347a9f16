target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/history_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_widgets.hpp
  ${CMAKE_CURRENT_LIST_DIR}/library_widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog_panel.hpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presets_model.hpp
  ${CMAKE_CURRENT_LIST_DIR}/presets_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presets_panel.hpp
  ${CMAKE_CURRENT_LIST_DIR}/presets_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_panel.hpp
  ${CMAKE_CURRENT_LIST_DIR}/import_panel.cpp
)
