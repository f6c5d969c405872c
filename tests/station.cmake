add_library(morvane_scenario STATIC CScenario.h CScenario.cpp)
target_link_libraries(morvane_scenario PUBLIC Qt6::Widgets)

morvane_add_test(tst_stationcycle SOURCES tst_stationcycle.cpp
    LIBS morvane_station morvane_testsupport morvane_scenario morvane_scripteddb)
morvane_add_test(tst_testdlg SOURCES tst_testdlg.cpp LIBS morvane_station)

add_library(morvane_scripteddb STATIC CScriptedBackend.h CScriptedBackend.cpp)
target_link_libraries(morvane_scripteddb PUBLIC morvane_station)
morvane_add_test(tst_dbcalls SOURCES tst_dbcalls.cpp LIBS morvane_station morvane_testsupport morvane_scripteddb)
morvane_add_test(tst_dbreal SOURCES tst_dbreal.cpp LIBS morvane_station morvane_testsupport)
morvane_add_test(tst_testrun SOURCES tst_testrun.cpp LIBS morvane_station morvane_testsupport morvane_scenario morvane_scripteddb)
