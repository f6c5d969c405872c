morvane_add_test(tst_stationlook SOURCES tst_stationlook.cpp LIBS morvane_app)

# What cmake --install puts where (it needs the whole build).
add_test(NAME install_layout COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
    -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/installed -P ${CMAKE_CURRENT_SOURCE_DIR}/check_install.cmake)
