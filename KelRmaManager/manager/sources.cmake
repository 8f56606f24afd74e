# Sources of KelRmaManager/manager, and the library's export list.
target_sources(KelRmaManager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaShaderManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaShaderManagerCreate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaShaderManagerDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaShaderManagerUpgrade.cpp)

# Exactly the published entry points leave the library.
set(KEL_RMA_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../KelRmaManager.map)
target_link_options(KelRmaManager PRIVATE "LINKER:--version-script=${KEL_RMA_VERSION_SCRIPT}")
set_property(TARGET KelRmaManager APPEND PROPERTY LINK_DEPENDS ${KEL_RMA_VERSION_SCRIPT})
