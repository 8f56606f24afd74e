target_sources(KelRmaManager PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PLACEHOLDER.cpp)
