morvane_add_test(tst_texts SOURCES tst_texts.cpp LIBS morvane_res)
