target_sources(corlith_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/filmstrip.cpp
)
