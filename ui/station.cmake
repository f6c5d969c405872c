target_sources(morvane_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CAnimation.h ${CMAKE_CURRENT_LIST_DIR}/CAnimation.cpp
)
