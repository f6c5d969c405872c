# The simulator is tested as a separate process against a fake station, so the
# test links no simulator code: it only needs to know where the executable is.
morvane_add_test(tst_phonesim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_phonesim.cpp
    LIBS Qt6::Network
    TIMEOUT 120)
target_compile_definitions(tst_phonesim PRIVATE PHONESIM_PATH="$<TARGET_FILE:phonesim>")
add_dependencies(tst_phonesim phonesim)
