target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/publish_request.hpp
  ${CMAKE_CURRENT_LIST_DIR}/publish_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_folder_picker.hpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_folder_picker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/publish_dialog.hpp
  ${CMAKE_CURRENT_LIST_DIR}/publish_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_dialog.hpp
  ${CMAKE_CURRENT_LIST_DIR}/export_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_value.hpp
)
