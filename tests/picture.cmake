# The phone's picture and its overlay, on pixels of the offscreen platform.
morvane_add_test(tst_phonepicture SOURCES tst_phonepicture.cpp LIBS morvane_ui Qt6::Svg)
