target_sources(morvane_station PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CAnimation.h ${CMAKE_CURRENT_LIST_DIR}/CAnimation.cpp
)
