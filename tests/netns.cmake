# A test run across two network namespaces, with the real phone simulator and
# real address resolution. It needs root and the ip program; without them it
# skips.
morvane_add_test(tst_netns SOURCES tst_netns.cpp LIBS morvane_app morvane_testsupport morvane_scenario morvane_records TIMEOUT 120)
target_compile_definitions(tst_netns PRIVATE PHONESIM_PATH="$<TARGET_FILE:phonesim>")
add_dependencies(tst_netns phonesim)
