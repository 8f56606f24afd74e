# Sources of KelRmaManager/support.
target_sources(KelRmaManager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaShaderSupport.cpp)
