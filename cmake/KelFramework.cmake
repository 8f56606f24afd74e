# Helpers for frameworks and installed data.
#
# kel_add_data(NAME <target> SOURCE <dir> [ROOT <root>] [FOLDER <folder>])
#   Copies the tree <dir> (with feat/, msg/, rsc/ ...) into
#   <root>/share/kelrma[/<folder>] at every build (a comparison of a few small
#   files, so that a file added to <dir> needs no list to be kept; only the
#   files that changed are written, each replaced whole). <root> defaults
#   to the build root. The data of the build root and of the demo's root is
#   installed from <dir> (cmake/KelInstall.cmake).
#
# kel_add_framework(NAME <name> SOURCES <src>... [ROOT <root>] [DATA <dir>] [LIBS <lib>...])
#   Builds the framework lib<name>.so into <root>/lib/kelrma, where the
#   platform's loader finds it; it links the platform, sees the library's
#   public headers (not its code), exports only what it marks KEL_EXPORT, and
#   carries its data.

set(KEL_COPY_DATA_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KelCopyData.cmake)

function(kel_add_data)
  cmake_parse_arguments(D "" "NAME;SOURCE;ROOT;FOLDER" "" ${ARGN})
  if(NOT D_ROOT)
    set(D_ROOT ${KEL_ROOT})
  endif()
  set(_destination share/kelrma)
  if(D_FOLDER)
    set(_destination share/kelrma/${D_FOLDER})
  endif()
  add_custom_target(${D_NAME} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${D_SOURCE} -DDESTINATION=${D_ROOT}/${_destination}
            -P ${KEL_COPY_DATA_SCRIPT}
    COMMENT "Copying the data of ${D_NAME} into ${D_ROOT}")
  set_target_properties(${D_NAME} PROPERTIES KEL_DATA_SOURCE ${D_SOURCE} KEL_DATA_ROOT ${D_ROOT}
                                             KEL_DATA_DESTINATION ${_destination})
  set_property(GLOBAL APPEND PROPERTY KEL_DATA_TARGETS ${D_NAME})
endfunction()

function(kel_add_framework)
  cmake_parse_arguments(F "" "NAME;ROOT;DATA" "SOURCES;LIBS" ${ARGN})
  if(NOT F_ROOT)
    set(F_ROOT ${KEL_ROOT})
  endif()
  add_library(${F_NAME} SHARED ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE KelPlatform KelRmaHeaders ${F_LIBS})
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
