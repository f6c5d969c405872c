# The station window's clip and the program's icon. Both are drawn as SVG in
# this folder and rendered into PNG at build time by svg2png.
include(GNUInstallDirs)

add_executable(svg2png ${CMAKE_CURRENT_LIST_DIR}/svg2png.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CImageFile.h ${CMAKE_CURRENT_LIST_DIR}/CImageFile.cpp)
target_link_libraries(svg2png PRIVATE Qt6::Gui Qt6::Svg)

set(station_out ${CMAKE_CURRENT_BINARY_DIR}/station)
# The renderer runs during the build, also in sanitizer builds, where leak
# reports about the libraries it loads would fail the build.
set(station_render ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:svg2png>)

# The program carries its pictures as plain pixels (CImageFile's raw form),
# stored uncompressed: nothing to decode before the waiting window's first
# paint. The desktop gets the icon as PNG.
# Resource 136: eight frames of 48 x 45, 200 ms each.
add_custom_command(OUTPUT ${station_out}/animation.raw
    COMMAND ${CMAKE_COMMAND} -E make_directory ${station_out}
    COMMAND ${station_render} --clip "#ff00ff" 8 200
            ${CMAKE_CURRENT_LIST_DIR}/animation.svg 384x45 ${station_out}/animation.raw
    DEPENDS svg2png ${CMAKE_CURRENT_LIST_DIR}/animation.svg
    COMMENT "Rendering the station clip"
    VERBATIM)

# Icon group 128.
set(station_icons)
set(station_icon_files)
foreach(size 16 32)
    foreach(form png raw)
        add_custom_command(OUTPUT ${station_out}/icon-${size}.${form}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${station_out}
            COMMAND ${station_render} ${CMAKE_CURRENT_LIST_DIR}/icon.svg ${size}x${size}
                    ${station_out}/icon-${size}.${form}
            DEPENDS svg2png ${CMAKE_CURRENT_LIST_DIR}/icon.svg
            COMMENT "Rendering the ${size} x ${size} icon (${form})"
            VERBATIM)
    endforeach()
    list(APPEND station_icons ${station_out}/icon-${size}.raw)
    list(APPEND station_icon_files ${station_out}/icon-${size}.png)
endforeach()
add_custom_target(station_icon_files ALL DEPENDS ${station_icon_files})

qt_add_resources(morvane_res "station" PREFIX "/" BASE ${CMAKE_CURRENT_BINARY_DIR}
    OPTIONS -no-compress
    FILES ${station_out}/animation.raw ${station_icons})

# For the desktop: the launcher and the icon under the name it gives.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/morvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32)
    install(FILES ${station_out}/icon-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME morvane.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME morvane.svg)
