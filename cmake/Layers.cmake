# The station's layers, lowest first. A layer may link the layers before it in
# this list and none after it.
set(MORVANE_LAYERS morvane_res morvane_link morvane_db morvane_testrun morvane_ui morvane_app)

# Checks every layer's link line, direct and interface, at configure time: a
# layer that names itself or a layer above it stops the configuration.
function(morvane_check_layers)
    list(LENGTH MORVANE_LAYERS count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        list(GET MORVANE_LAYERS ${index} layer)
        if(NOT TARGET ${layer})
            message(FATAL_ERROR "Layer ${layer} is not defined")
        endif()
        string(JOIN " <- " order ${MORVANE_LAYERS})
        get_target_property(direct ${layer} LINK_LIBRARIES)
        get_target_property(interface ${layer} INTERFACE_LINK_LIBRARIES)
        set(links)
        foreach(list_ direct interface)
            if(${list_})
                list(APPEND links ${${list_}})
            endif()
        endforeach()
        foreach(link IN LISTS links)
            # $<LINK_ONLY:x> and similar wrappers still name x.
            string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
            list(FIND MORVANE_LAYERS "${link}" linked)
            if(linked GREATER_EQUAL index)
                message(FATAL_ERROR
                    "Layer ${layer} links ${link}, which is not below it. "
                    "Layers run one way: ${order}; each links only those to its left.")
            endif()
        endforeach()
    endforeach()
endfunction()
