morvane_add_test(tst_richheader SOURCES tst_richheader.cpp LIBS morvane_ui)
