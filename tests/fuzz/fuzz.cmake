# Fuzz targets for the parsers and the link. Each target is one
# LLVMFuzzerTestOneInput in fuzz_<name>.cpp with its seeds (and the inputs of
# faults found so far) in corpus/<name>/.
#
# With MORVANE_FUZZ=ON (clang, and MORVANE_SANITIZE=fuzzer-no-link,address,undefined
# so that all the code is instrumented) they are libFuzzer programs; tools/run-fuzz.sh
# configures, builds and runs them. In every other build each target is linked
# with a small driver that runs it once over its corpus, as a CTest test, so
# the seeds and every past finding stay checked by the ordinary suite too.
# known/<name>/ holds inputs of faults found but not fixed yet; each moves to
# corpus/<name>/ with its fix.
option(MORVANE_FUZZ "Build the fuzz targets as libFuzzer programs (needs clang)" OFF)

set(MORVANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MORVANE_FUZZ_CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus)

function(morvane_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    add_executable(${target} ${MORVANE_FUZZ_DIR}/fuzz_${name}.cpp ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    target_include_directories(${target} PRIVATE ${MORVANE_FUZZ_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(MORVANE_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
        target_sources(${target} PRIVATE ${MORVANE_FUZZ_DIR}/CCorpusReplay.cpp)
        add_test(NAME ${target}_corpus COMMAND ${target} ${MORVANE_FUZZ_CORPUS}/${name})
        set_tests_properties(${target}_corpus PROPERTIES TIMEOUT 120
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false;LSAN_OPTIONS=suppressions=${MORVANE_FUZZ_DIR}/lsan.supp:print_suppressions=0")
    endif()
endfunction()

morvane_add_fuzzer(csv SOURCES ${PROJECT_SOURCE_DIR}/morvane-db/CCsv.cpp LIBS Qt6::Core)
target_include_directories(fuzz_csv PRIVATE ${PROJECT_SOURCE_DIR}/morvane-db)
morvane_add_fuzzer(settings LIBS morvane_res)
morvane_add_fuzzer(rtf LIBS morvane_ui)
morvane_add_fuzzer(neighbours LIBS morvane_testrun)
morvane_add_fuzzer(frames LIBS morvane_link morvane_testsupport)
morvane_add_fuzzer(phonesim LIBS phonesim_core)
morvane_add_fuzzer(dispatch LIBS morvane_testrun morvane_testsupport morvane_scripteddb)
include(${CMAKE_CURRENT_LIST_DIR}/../abuse/abuse.cmake)
