# Feature modeler and documents of the platform.
target_sources(KelPlatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelFaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelSpecCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelSpecFeature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelSpecKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelSpecServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelSpecStore.cpp
)
