morvane_add_test(tst_barcodedlg SOURCES tst_barcodedlg.cpp LIBS morvane_ui)
morvane_add_test(tst_settings SOURCES tst_settings.cpp LIBS morvane_res)
morvane_add_test(tst_commandline SOURCES tst_commandline.cpp LIBS morvane_app)
# The program itself is run too, to see it answer without a window system.
target_compile_definitions(tst_commandline PRIVATE MORVANE_PATH="$<TARGET_FILE:morvane>")
add_dependencies(tst_commandline morvane)
