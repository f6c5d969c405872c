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
    share/icons/hicolor/scalable/apps/morvane.svg
    share/man/man1/morvane.1.gz
    share/man/man1/morvane-db.1.gz
    share/man/man1/morvane-phonesim.1.gz
    share/man/man5/Brenic.ini.5.gz
    share/doc/morvane/README.md
    share/doc/morvane/copyright
    share/doc/morvane/changelog.gz
    share/doc/morvane/phonesim/README.md
    share/morvane/Brenic.ini
    share/morvane/morvane-autostart.desktop
    share/morvane/morvane.service)
# Every server script of the source tree, in its folder.
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB_RECURSE scripts RELATIVE ${source}/db/sql ${source}/db/sql/*.sql)
list(LENGTH scripts count)
if(count LESS 4)
    message(FATAL_ERROR "found only ${count} server scripts in ${source}/db/sql")
endif()
foreach(script IN LISTS scripts)
    list(APPEND expected share/morvane/sql/${script})
endforeach()
# Every page and picture of docs/, beside the README that links to them.
file(GLOB docs RELATIVE ${source}/docs ${source}/docs/*.md ${source}/docs/*.png)
list(LENGTH docs count)
if(count LESS 2)
    message(FATAL_ERROR "found only ${count} pages and pictures in ${source}/docs")
endif()
foreach(doc IN LISTS docs)
    list(APPEND expected share/doc/morvane/docs/${doc})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Every relative link of the installed documents leads to an installed file:
# the README is read on the station, far from the source tree.
file(GLOB_RECURSE pages ${PREFIX}/share/doc/morvane/*.md)
foreach(page IN LISTS pages)
    file(READ ${page} text)
    get_filename_component(folder ${page} DIRECTORY)
    string(REGEX MATCHALL "\\]\\([^)]+\\)" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\]\\(([^)#]*).*$" "\\1" target "${link}")
        if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
            continue()
        endif()
        if(NOT EXISTS ${folder}/${target} OR IS_DIRECTORY ${folder}/${target})
            file(RELATIVE_PATH where ${PREFIX} ${page})
            message(FATAL_ERROR "${where} links to ${target}, which is not installed")
        endif()
    endforeach()
endforeach()

# The launcher starts the program installed and names the icon installed.
file(STRINGS ${PREFIX}/share/applications/morvane.desktop entry)
foreach(line "Exec=morvane" "Icon=morvane" "Name=Morvane Application" "Type=Application")
    if(NOT line IN_LIST entry)
        message(FATAL_ERROR "morvane.desktop lacks ${line}")
    endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    foreach(entry applications/morvane.desktop morvane/morvane-autostart.desktop)
        execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/${entry} RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${entry} is not a valid desktop entry")
        endif()
    endforeach()
endif()

# The systemd user unit, pointed at the program installed here (the one it
# names is the package's /usr/bin/morvane). The package's own test checks it
# as it stands, with its manual page.
file(STRINGS ${PREFIX}/share/morvane/morvane.service unit)
foreach(line "ExecStart=/usr/bin/morvane" "Restart=on-failure")
    if(NOT line IN_LIST unit)
        message(FATAL_ERROR "morvane.service lacks ${line}")
    endif()
endforeach()
find_program(ANALYZE systemd-analyze)
if(ANALYZE)
    file(READ ${PREFIX}/share/morvane/morvane.service text)
    string(REPLACE "ExecStart=/usr/bin/morvane" "ExecStart=${PREFIX}/bin/morvane" text "${text}")
    file(MAKE_DIRECTORY ${PREFIX}-unit)
    file(WRITE ${PREFIX}-unit/morvane.service "${text}")
    execute_process(COMMAND ${ANALYZE} verify --man=no ${PREFIX}-unit/morvane.service
        RESULT_VARIABLE result OUTPUT_VARIABLE errors ERROR_VARIABLE errors)
    # It warns of lines it ignores and still exits with 0.
    if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
        message(FATAL_ERROR "systemd-analyze verify refuses morvane.service:\n${errors}")
    endif()
endif()
