# The storage's sources, for the module's targets to add:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/storage/sources.cmake)
#   target_sources(<target> PRIVATE ${TICKWELL_STORAGE_SOURCES})
set(TICKWELL_STORAGE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PersistentStorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StorageFile.cpp)
