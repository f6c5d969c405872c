# A test run across two network namespaces, with the real phone simulator and
# real address resolution. It needs root and the ip program; without them it
# skips.
morvane_add_test(tst_netns SOURCES tst_netns.cpp LIBS morvane_app morvane_testsupport morvane_scenario morvane_records TIMEOUT 120)
target_compile_definitions(tst_netns PRIVATE PHONESIM_PATH="$<TARGET_FILE:phonesim>")
add_dependencies(tst_netns phonesim)

# Database calls against a real PostgreSQL in a network namespace of the
# test's own that stops answering (frozen, link down, packets dropped). It
# needs root, ip and nft; without them it skips.
morvane_add_test(tst_dboutage SOURCES tst_dboutage.cpp LIBS morvane_db morvane_testsupport TIMEOUT 300)
target_compile_definitions(tst_dboutage PRIVATE MORVANE_START_POSTGRES="${CMAKE_SOURCE_DIR}/tools/start-postgres.sh")
