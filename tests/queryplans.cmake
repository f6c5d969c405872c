# Every lookup of the four calls is an index search, and a report of a day
# reads that day's rows (query plans, not timing).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUERYPLANS_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
morvane_add_test(tst_queryplans SOURCES tst_queryplans.cpp LIBS morvane_dbtool PkgConfig::QUERYPLANS_SQLITE3 ${CMAKE_DL_LIBS})
# Its sqlite3_prepare16_v2 must be the one the SQLite driver finds first.
set_target_properties(tst_queryplans PROPERTIES ENABLE_EXPORTS ON)
