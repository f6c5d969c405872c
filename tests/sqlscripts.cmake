# The database scripts: their declarations always, their behaviour when a
# PostgreSQL server is named (eval "$(tools/start-postgres.sh)").
morvane_add_test(tst_sqlscripts SOURCES tst_sqlscripts.cpp LIBS Qt6::Core)
target_compile_definitions(tst_sqlscripts PRIVATE MORVANE_SQL_DIR="${CMAKE_SOURCE_DIR}/db/sql")
