# Sources of KelRmaManager/registration: the dictionary rows, in one unit so
# that their order is fixed.
target_sources(KelRmaManager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KelRmaRegistration.cpp)
