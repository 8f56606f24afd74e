# Component model and system services of the platform.
target_sources(KelPlatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelBaseUnknown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelDictionary.cpp
)
target_include_directories(KelPlatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
