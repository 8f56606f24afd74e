target_sources(KelPlatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PLACEHOLDER.cpp)
