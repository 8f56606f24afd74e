# Sources of KelRmaManager/shader.
target_sources(KelRmaManager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaShaderFeature.cpp)
