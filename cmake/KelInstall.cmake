# Install rules and the CMake and pkg-config packages.
#
# An install prefix is a root like the build tree:
#   lib/libKelPlatform.so, lib/libKelRmaManager.so
#   lib/kelrma/lib<Framework>.so        frameworks, loaded at run time
#   bin/kelrma
#   include/kelrma/{platform,catalog,manager}/...   public headers only
#   share/kelrma/{feat,msg,rsc}         data; share/kelrma-demo/ the demo's root
#   lib/cmake/KelRmaManager/            find_package(KelRmaManager): Kel::Platform, Kel::RmaManager, Kel::RmaHeaders
#   lib/pkgconfig/kelrma.pc
# Included at the end of the top-level CMakeLists.txt, once every target exists.
# Everything installed is relocatable: the packages find the prefix from
# their own place, and the libraries find each other through $ORIGIN.

include(CMakePackageConfigHelpers)

set(KEL_INSTALL_CMAKEDIR lib/cmake/KelRmaManager)

# Frameworks are the shared libraries built into the build root's
# lib/kelrma (test fixtures go to a root of their own and are not installed).
function(_kel_collect_frameworks dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
      if(output STREQUAL "${KEL_ROOT}/lib/kelrma")
        list(APPEND found ${target})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _kel_collect_frameworks(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
_kel_collect_frameworks(${PROJECT_SOURCE_DIR} KEL_INSTALLED_FRAMEWORKS)

# --- libraries, frameworks, tool ---
set_target_properties(KelPlatform PROPERTIES EXPORT_NAME Platform)
set_target_properties(KelRmaManager PROPERTIES EXPORT_NAME RmaManager)
set_target_properties(KelRmaHeaders PROPERTIES EXPORT_NAME RmaHeaders)
set_property(TARGET KelPlatform APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_17)

install(TARGETS KelPlatform KelRmaHeaders KelRmaManager EXPORT KelRmaManagerTargets
        LIBRARY DESTINATION lib
        ARCHIVE DESTINATION lib
        RUNTIME DESTINATION bin
        INCLUDES DESTINATION include/kelrma)
if(KEL_INSTALLED_FRAMEWORKS)
  install(TARGETS ${KEL_INSTALLED_FRAMEWORKS} LIBRARY DESTINATION lib/kelrma)
endif()
install(TARGETS kelrma kelrma-info RUNTIME DESTINATION bin)

# --- public headers: what a host or a framework includes, the include/
# folders of the two libraries as they stand ---
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/kelrma/ ${PROJECT_SOURCE_DIR}/KelRmaManager/include/kelrma/
        DESTINATION include/kelrma)

# --- data: the folders given to kel_add_data for the build root and the
# demo's root, from their sources (test roots are not installed) ---
get_property(_kel_data_targets GLOBAL PROPERTY KEL_DATA_TARGETS)
foreach(_target IN LISTS _kel_data_targets)
  get_target_property(_source ${_target} KEL_DATA_SOURCE)
  get_target_property(_root ${_target} KEL_DATA_ROOT)
  get_target_property(_destination ${_target} KEL_DATA_DESTINATION)
  if(_root STREQUAL KEL_ROOT)
    install(DIRECTORY ${_source}/ DESTINATION ${_destination})
  elseif(KEL_DEMO_ROOT AND _root STREQUAL KEL_DEMO_ROOT)
    install(DIRECTORY ${_source}/ DESTINATION share/kelrma-demo/${_destination})
  endif()
endforeach()

# --- CMake package ---
install(EXPORT KelRmaManagerTargets NAMESPACE Kel:: FILE KelRmaManagerTargets.cmake
        DESTINATION ${KEL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KelRmaManagerConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/KelRmaManagerConfig.cmake
                              INSTALL_DESTINATION ${KEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/KelRmaManagerConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/KelRmaManagerConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/KelRmaManagerConfigVersion.cmake
        DESTINATION ${KEL_INSTALL_CMAKEDIR})

# --- pkg-config ---
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelrma.pc.in ${CMAKE_BINARY_DIR}/cmake/kelrma.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/kelrma.pc DESTINATION lib/pkgconfig)
