# Helpers for frameworks and installed data.
#
# kel_add_data(NAME <target> SOURCE <dir> [ROOT <root>])
#   Copies the tree <dir> (with feat/, msg/, rsc/ ...) into <root>/share/kelrma
#   at build time. <root> defaults to the build root.
#
# kel_add_framework(NAME <name> SOURCES <src>... [ROOT <root>] [DATA <dir>] [LIBS <lib>...])
#   Builds the framework lib<name>.so into <root>/lib/kelrma, where the
#   platform's loader finds it; it links the platform, exports only what it
#   marks KEL_EXPORT, and carries its data.

function(kel_add_data)
  cmake_parse_arguments(D "" "NAME;SOURCE;ROOT" "" ${ARGN})
  if(NOT D_ROOT)
    set(D_ROOT ${KEL_ROOT})
  endif()
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${D_SOURCE}/*)
  add_custom_target(${D_NAME} ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${D_SOURCE} ${D_ROOT}/share/kelrma
    DEPENDS ${_files}
    COMMENT "Installing data of ${D_NAME} into ${D_ROOT}")
endfunction()

function(kel_add_framework)
  cmake_parse_arguments(F "" "NAME;ROOT;DATA" "SOURCES;LIBS" ${ARGN})
  if(NOT F_ROOT)
    set(F_ROOT ${KEL_ROOT})
  endif()
  add_library(${F_NAME} SHARED ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE KelPlatform ${F_LIBS})
  # A framework finds the platform in its root's lib/; one built into another
  # root (test fixtures) also looks in the build root's.
  set(_rpath "$ORIGIN/..")
  if(NOT F_ROOT STREQUAL KEL_ROOT)
    list(APPEND _rpath ${KEL_ROOT}/lib)
  endif()
  set_target_properties(${F_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${F_ROOT}/lib/kelrma
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "${_rpath}")
  if(F_DATA)
    kel_add_data(NAME ${F_NAME}_data SOURCE ${F_DATA} ROOT ${F_ROOT})
    add_dependencies(${F_NAME} ${F_NAME}_data)
  endif()
endfunction()
