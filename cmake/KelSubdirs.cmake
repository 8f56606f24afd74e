# kel_add_subdirectories(): adds every direct sub-folder of the current source
# folder that has a CMakeLists.txt, in name order. Each area (tests/platform,
# samples/material, ...) owns its own CMakeLists.txt.
macro(kel_add_subdirectories)
  file(GLOB _kel_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _kel_children)
  foreach(_kel_child IN LISTS _kel_children)
    if(NOT _kel_child IN_LIST KEL_SKIP_SUBDIRS AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_kel_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_kel_child}/CMakeLists.txt)
      add_subdirectory(${_kel_child})
    endif()
  endforeach()
endmacro()
