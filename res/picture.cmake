# Resource 137: the photograph of the phone under the test dialog's overlay,
# kept as SVG and drawn by the control itself (CPhonePicture).
qt_add_resources(morvane_res "picture" PREFIX "/" BASE ${CMAKE_CURRENT_SOURCE_DIR}
    FILES phone.svg)
