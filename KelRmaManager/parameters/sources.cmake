# Sources of KelRmaManager/parameters.
target_sources(KelRmaManager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaParameterBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaParameters.cpp)
