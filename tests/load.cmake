# How wide the server procedures lock: two station connections on a real
# PostgreSQL (eval "$(tools/start-postgres.sh)"), through psql.
morvane_add_test(tst_phonelocks SOURCES tst_phonelocks.cpp LIBS Qt6::Core)
