add_library(morvane_scenario STATIC CScenario.h CScenario.cpp)
target_link_libraries(morvane_scenario PUBLIC Qt6::Widgets)

morvane_add_test(tst_stationcycle SOURCES tst_stationcycle.cpp
    LIBS morvane_app morvane_testsupport morvane_scenario morvane_scripteddb)
morvane_add_test(tst_testdlg SOURCES tst_testdlg.cpp LIBS morvane_app)

add_library(morvane_records STATIC CEmbeddedRecords.h CEmbeddedRecords.cpp CReadOnlyPath.h CReadOnlyPath.cpp)
target_link_libraries(morvane_records PUBLIC morvane_dbtool Qt6::Sql)
add_library(morvane_scripteddb STATIC CScriptedBackend.h CScriptedBackend.cpp)
target_link_libraries(morvane_scripteddb PUBLIC morvane_db)
morvane_add_test(tst_dbcalls SOURCES tst_dbcalls.cpp LIBS morvane_ui morvane_testsupport morvane_scripteddb)
morvane_add_test(tst_dbreal SOURCES tst_dbreal.cpp LIBS morvane_ui morvane_testsupport morvane_loopbackrun morvane_dbtool)
# Writes through a list of two servers of the test's own, one of them in
# recovery, landing on the writable one.
morvane_add_test(tst_dbstandby SOURCES tst_dbstandby.cpp LIBS morvane_db morvane_testsupport TIMEOUT 180)
target_compile_definitions(tst_dbstandby PRIVATE MORVANE_START_POSTGRES="${CMAKE_SOURCE_DIR}/tools/start-postgres.sh")
morvane_add_test(tst_testrun SOURCES tst_testrun.cpp LIBS morvane_app morvane_testsupport morvane_scenario morvane_scripteddb morvane_records)
morvane_add_test(tst_identification SOURCES tst_identification.cpp LIBS morvane_app morvane_testsupport morvane_scripteddb morvane_records)
morvane_add_test(tst_keyboard SOURCES tst_keyboard.cpp LIBS morvane_loopbackrun)
morvane_add_test(tst_watchdog SOURCES tst_watchdog.cpp LIBS morvane_loopbackrun morvane_scripteddb TIMEOUT 180)

# A test run without any window: only the test-run layer and the helpers below it.
morvane_add_test(tst_testrunview SOURCES tst_testrunview.cpp
    LIBS morvane_testrun morvane_testsupport morvane_records)
# Start-up under the program's own application object; the captions are
# checked as the desktop platforms format them (Qt's platform window API).
morvane_add_test(tst_startup SOURCES tst_startup.cpp LIBS morvane_app morvane_testsupport morvane_scenario Qt6::GuiPrivate)
# The built program is also started where there is no display.
target_compile_definitions(tst_startup PRIVATE MORVANE_PATH="$<TARGET_FILE:morvane>")
add_dependencies(tst_startup morvane)
# The calls with the driver manager pooling connections, on the test server
# and on a server of the test's own that it restarts.
morvane_add_test(tst_odbcpool SOURCES tst_odbcpool.cpp LIBS morvane_ui morvane_testsupport)
target_compile_definitions(tst_odbcpool PRIVATE MORVANE_START_POSTGRES="${CMAKE_SOURCE_DIR}/tools/start-postgres.sh")
# The station's pictures read as PNG by the built-in reader, and nothing else.
morvane_add_test(tst_imagefile SOURCES tst_imagefile.cpp LIBS morvane_res)
