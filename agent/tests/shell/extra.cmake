# The desktop shell: start-up logic and bridge on scripted shells, the assets
# against dist/, and the GTK shell (web view, main thread) under the test's X server.
pelmar_add_test(shell_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp LIBS pelmar_shell)
