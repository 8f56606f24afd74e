# Component model and system services of the platform.
target_sources(KelPlatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelBaseUnknown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelDictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelDocLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelVisu.cpp
)
target_include_directories(KelPlatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
