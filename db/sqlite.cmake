target_sources(morvane_db PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CSqliteFile.h ${CMAKE_CURRENT_LIST_DIR}/CSqliteFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CSqliteBackend.h ${CMAKE_CURRENT_LIST_DIR}/CSqliteBackend.cpp)
# The embedded backend talks to the sqlite3 C API itself (the same libsqlite3
# Qt's SQLite driver uses): a call opens a connection of its own each time,
# and Qt SQL's set-up and per-statement and per-cell costs were most of the
# work beside SQLite's own. morvane-db works on the file through CSqliteFile too.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
target_link_libraries(morvane_db PUBLIC PkgConfig::SQLITE3)
