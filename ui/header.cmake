target_sources(morvane_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CRtfReader.h ${CMAKE_CURRENT_LIST_DIR}/CRtfReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CRichHeader.h ${CMAKE_CURRENT_LIST_DIR}/CRichHeader.cpp
)
