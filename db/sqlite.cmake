target_sources(morvane_db PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CSqliteBackend.h ${CMAKE_CURRENT_LIST_DIR}/CSqliteBackend.cpp)
