# The embedded database: its backend called directly, and its admin command
# run as a process of its own.
morvane_add_test(tst_sqlitebackend SOURCES tst_sqlitebackend.cpp LIBS morvane_dbtool morvane_records)
target_compile_definitions(tst_sqlitebackend PRIVATE MORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
morvane_add_test(tst_morvanedb SOURCES tst_morvanedb.cpp LIBS morvane_dbtool)
target_compile_definitions(tst_morvanedb PRIVATE MORVANEDB_PATH="$<TARGET_FILE:morvane-db>"
                                              MORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_dependencies(tst_morvanedb morvane-db)
morvane_add_test(tst_resultrecord SOURCES tst_resultrecord.cpp LIBS morvane_dbtool)
morvane_add_test(tst_sqlscriptsplit SOURCES tst_sqlscriptsplit.cpp LIBS morvane_dbtool)
target_compile_definitions(tst_sqlscriptsplit PRIVATE MORVANE_SQL_DIR="${CMAKE_SOURCE_DIR}/db/sql")
