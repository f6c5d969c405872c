cmake_minimum_required(VERSION 3.22)
# Installs the build into a fresh folder and checks what lands where:
#   cmake -DBUILD=<build dir> -DPREFIX=<empty folder> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    bin/morvane
    bin/morvane-db
    libexec/morvane/phonesim
    share/applications/morvane.desktop
    share/icons/hicolor/16x16/apps/morvane.png
    share/icons/hicolor/32x32/apps/morvane.png
    share/icons/hicolor/scalable/apps/morvane.svg)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# The launcher starts the program installed and names the icon installed.
file(STRINGS ${PREFIX}/share/applications/morvane.desktop entry)
foreach(line "Exec=morvane" "Icon=morvane" "Name=Morvane Application" "Type=Application")
    if(NOT line IN_LIST entry)
        message(FATAL_ERROR "morvane.desktop lacks ${line}")
    endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/morvane.desktop RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "morvane.desktop is not a valid desktop entry")
    endif()
endif()
