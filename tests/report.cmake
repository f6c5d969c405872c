# The production report: its figures on both backends, and its HTML page in a real browser.
# The time zone cases run morvane-db some seventy times, slower under sanitizers; the HTML page is opened in
# Chromium some twenty times, each start several seconds on a busy machine.
morvane_add_test(tst_report TIMEOUT 300 SOURCES tst_report.cpp CReportFixture.h CReportFixture.cpp LIBS morvane_dbtool)
target_compile_definitions(tst_report PRIVATE MORVANEDB_PATH="$<TARGET_FILE:morvane-db>"
                                           MORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_dependencies(tst_report morvane-db)
morvane_add_test(tst_reporthtml TIMEOUT 600 SOURCES tst_reporthtml.cpp CReportFixture.h CReportFixture.cpp
    LIBS morvane_dbtool Qt6::Gui)
target_compile_definitions(tst_reporthtml PRIVATE MORVANEDB_PATH="$<TARGET_FILE:morvane-db>")
add_dependencies(tst_reporthtml morvane-db)
