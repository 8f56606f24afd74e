# Sources of KelRmaManager/catalog.
target_sources(KelRmaManager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelKeySetKelRmaCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaAttrFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaMaterialEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaStartUps.cpp)
