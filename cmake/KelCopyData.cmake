# cmake -DSOURCE=<dir> -DDESTINATION=<dir> -P KelCopyData.cmake
#
# Copies every file of the tree SOURCE into DESTINATION, writing only the
# files whose content differs, each through a temporary file renamed over
# the old one. Tests read these files while other tests build targets that
# depend on them: an unchanged file is never touched, and a changed one is
# never seen half written.
file(GLOB_RECURSE _files RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*")
foreach(_file IN LISTS _files)
  set(_from "${SOURCE}/${_file}")
  set(_to "${DESTINATION}/${_file}")
  if(EXISTS "${_to}" AND NOT IS_DIRECTORY "${_to}")
    file(SHA256 "${_from}" _new)
    file(SHA256 "${_to}" _old)
    if(_new STREQUAL _old)
      continue()
    endif()
  endif()
  get_filename_component(_folder "${_to}" DIRECTORY)
  file(MAKE_DIRECTORY "${_folder}")
  file(COPY_FILE "${_from}" "${_to}.kel-copy")
  file(RENAME "${_to}.kel-copy" "${_to}")
endforeach()
