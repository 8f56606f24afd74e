# The public headers: what a host or a framework includes, and all that the
# in-tree consumers (samples, the tool, tests, fuzzers, benchmarks) see.
#
# The headers stay where the library and the platform are written against
# them; the build stages links to the public ones in
#   ${KEL_PUBLIC_INCLUDE_DIR}/{platform,catalog,manager}/...
# which is the include folder the targets KelPlatform and KelRmaManager hand
# on to what links them. A header not listed here is private: an in-tree
# consumer that includes it does not build, as an installed one would not.
#
# The platform's test seams (testing/KelFaults.h) are staged apart, in
# ${KEL_TESTING_INCLUDE_DIR}, for the target KelPlatformTesting that tests and
# fuzzers link; they are neither installed nor part of the documented ABI.

set(KEL_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include/kelrma)
set(KEL_TESTING_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include-testing)

set(KEL_PUBLIC_HEADERS
  platform/KelBaseUnknown.h
  platform/KelCatalogParts.h
  platform/KelDialog.h
  platform/KelDlgMirror.h
  platform/KelDictionary.h
  platform/KelDocLink.h
  platform/KelExtensionClass.h
  platform/KelIAlias.h
  platform/KelList.h
  platform/KelLists.h
  platform/KelMetaClass.h
  platform/KelSpec.h
  platform/KelString.h
  platform/KelSystem.h
  platform/KelTypes.h
  platform/KelVar.h
  platform/KelVisu.h
  catalog/KelKeySetKelRmaCatalog.h
  catalog/KelRmaInterfaces.h
  catalog/KelRmaKindResources.h
  catalog/KelRmaShaderLists.h
  catalog/KelRmaValueKinds.h
  manager/KelRmaShaderManager.h
)

# kel_stage_header(<source> <staged>): <staged> becomes a link to <source>,
# made at configure time (a link, so that an edit through a compiler message
# lands in the source).
function(kel_stage_header source staged)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "public header ${source} does not exist")
  endif()
  get_filename_component(_folder ${staged} DIRECTORY)
  file(MAKE_DIRECTORY ${_folder})
  file(CREATE_LINK ${source} ${staged} SYMBOLIC)
endfunction()

file(REMOVE_RECURSE ${KEL_PUBLIC_INCLUDE_DIR} ${KEL_TESTING_INCLUDE_DIR})
foreach(header IN LISTS KEL_PUBLIC_HEADERS)
  kel_stage_header(${PROJECT_SOURCE_DIR}/KelRmaManager/${header} ${KEL_PUBLIC_INCLUDE_DIR}/${header})
endforeach()
kel_stage_header(${PROJECT_SOURCE_DIR}/platform/testing/KelFaults.h ${KEL_TESTING_INCLUDE_DIR}/testing/KelFaults.h)
