# Copies the parts of three.js that the page's 3D preview loads from
# node_modules (installed by tools/install-deps, `npm ci`) into the page's
# vendor/ folder. The add-ons name the library as 'three', which a page
# without an import map cannot resolve: they are pointed at the copied file.
#
#   cmake -DMODULES=<node_modules> -DOUT=<web>/vendor -P vendor.cmake
set(_three ${MODULES}/three)
if(NOT EXISTS ${_three}/build/three.module.js)
  message(WARNING "three.js is not installed in ${MODULES} (run tools/install-deps): "
                  "the editor's page shows its flat swatch instead of the 3D preview")
  file(REMOVE_RECURSE ${OUT})
  return()
endif()
file(MAKE_DIRECTORY ${OUT})
foreach(_file build/three.module.js build/three.core.js LICENSE)
  file(COPY ${_three}/${_file} DESTINATION ${OUT})
endforeach()
foreach(_addon examples/jsm/environments/RoomEnvironment.js examples/jsm/controls/OrbitControls.js)
  get_filename_component(_name ${_addon} NAME)
  file(READ ${_three}/${_addon} _text)
  string(REPLACE "from 'three';" "from './three.module.js';" _text "${_text}")
  file(WRITE ${OUT}/${_name}.new "${_text}")
  file(COPY_FILE ${OUT}/${_name}.new ${OUT}/${_name} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/${_name}.new)
endforeach()
