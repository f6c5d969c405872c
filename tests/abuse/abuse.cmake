# The station program under a hostile network and under power cuts, driven
# through its real windows on a virtual display. They need root, ip, Xvfb and
# xdotool; without them they skip.
set(names tst_abuse)
# The power cuts check the file, not the station's memory; a sanitizer build
# would only make its hundred start-ups slower.
if(NOT MORVANE_SANITIZE)
    list(APPEND names tst_powercut)
endif()
foreach(name ${names})
    morvane_add_test(${name} SOURCES abuse/${name}.cpp abuse/CStationRig.h abuse/CStationRig.cpp
        LIBS morvane_testsupport morvane_records TIMEOUT 1500)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/abuse)
    target_compile_definitions(${name} PRIVATE MORVANE_PATH="$<TARGET_FILE:morvane>" PHONESIM_PATH="$<TARGET_FILE:phonesim>"
        MORVANE_ABUSE_LSAN="${CMAKE_CURRENT_SOURCE_DIR}/abuse/lsan.supp")
    add_dependencies(${name} morvane phonesim)
    # One function runs a hundred station start-ups: QtTest's own limit per function is too short.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=1400000")
endforeach()
