# The station window's clip and the program's icon. Both are drawn as SVG in
# this folder and rendered into PNG at build time by svg2png.
include(GNUInstallDirs)

add_executable(svg2png ${CMAKE_CURRENT_LIST_DIR}/svg2png.cpp)
target_link_libraries(svg2png PRIVATE Qt6::Gui Qt6::Svg)

set(station_out ${CMAKE_CURRENT_BINARY_DIR}/station)
# The renderer runs during the build, also in sanitizer builds, where leak
# reports about the libraries it loads would fail the build.
set(station_render ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:svg2png>)

# Resource 136: eight frames of 48 x 45, 200 ms each.
add_custom_command(OUTPUT ${station_out}/animation.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${station_out}
    COMMAND ${station_render} --clip "#ff00ff" 8 200
            ${CMAKE_CURRENT_LIST_DIR}/animation.svg 384x45 ${station_out}/animation.png
    DEPENDS svg2png ${CMAKE_CURRENT_LIST_DIR}/animation.svg
    COMMENT "Rendering the station clip"
    VERBATIM)

# Icon group 128.
set(station_icons)
foreach(size 16 32)
    add_custom_command(OUTPUT ${station_out}/icon-${size}.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${station_out}
        COMMAND ${station_render} ${CMAKE_CURRENT_LIST_DIR}/icon.svg ${size}x${size} ${station_out}/icon-${size}.png
        DEPENDS svg2png ${CMAKE_CURRENT_LIST_DIR}/icon.svg
        COMMENT "Rendering the ${size} x ${size} icon"
        VERBATIM)
    list(APPEND station_icons ${station_out}/icon-${size}.png)
endforeach()

qt_add_resources(morvane_res "station" PREFIX "/" BASE ${CMAKE_CURRENT_BINARY_DIR}
    FILES ${station_out}/animation.png ${station_icons})

# For the desktop: the launcher and the icon under the name it gives.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/morvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32)
    install(FILES ${station_out}/icon-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME morvane.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME morvane.svg)
