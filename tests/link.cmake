add_library(morvane_testsupport STATIC CTestPeer.h CTestPeer.cpp CBoxWatcher.h CBoxWatcher.cpp)
add_library(morvane_loopbackrun STATIC CLoopbackRun.h CLoopbackRun.cpp)
target_link_libraries(morvane_loopbackrun PUBLIC morvane_ui morvane_testsupport)
target_link_libraries(morvane_testsupport PUBLIC Qt6::Test morvane_res)
target_include_directories(morvane_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

morvane_add_test(tst_asyncsocket SOURCES tst_asyncsocket.cpp LIBS morvane_link morvane_testsupport)
morvane_add_test(tst_socketphone SOURCES tst_socketphone.cpp LIBS morvane_link morvane_testsupport)

morvane_add_test(tst_linkphonesim SOURCES tst_linkphonesim.cpp LIBS morvane_link)
target_compile_definitions(tst_linkphonesim PRIVATE PHONESIM_PATH="$<TARGET_FILE:phonesim>")
add_dependencies(tst_linkphonesim phonesim)
