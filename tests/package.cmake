# The manual pages against the programs' own --help.
morvane_add_test(tst_manpages SOURCES tst_manpages.cpp LIBS morvane_db)
target_compile_definitions(tst_manpages PRIVATE
    SAMPLE_SETTINGS="${PROJECT_SOURCE_DIR}/packaging/Brenic.ini"
    MORVANE_PATH="$<TARGET_FILE:morvane>"
    MORVANE_DB_PATH="$<TARGET_FILE:morvane-db>"
    PHONESIM_PATH="$<TARGET_FILE:phonesim>"
    MAN_DIR="${PROJECT_BINARY_DIR}/packaging/man")
add_dependencies(tst_manpages morvane morvane-db phonesim)

# The station's journal: its line for each way a test run ends, and its start line.
morvane_add_test(tst_journal SOURCES tst_journal.cpp LIBS morvane_loopbackrun morvane_records)
