# The desktop shell: start-up logic and bridge on scripted shells, the assets
# against dist/, and the GTK shell (web view, main thread) under the test's X server.
# The bridge is also tried with the real commands and the local ordering
# service under a Latin-1 locale.
if(TARGET pelmar_shell)
  set(shell_tests startup_test bridge_test assets_test webview_test sandbox_test)
  set(shell_libs pelmar_shell_gtk pelmar_shell)
  if(TARGET pelmar_fake_service)
    list(APPEND shell_tests bridge_latin1_test)
    list(APPEND shell_libs pelmar_agent pelmar_fake_service)
  endif()
  list(TRANSFORM shell_tests PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  list(TRANSFORM shell_tests APPEND .cpp)
  pelmar_add_test(shell_tests SOURCES ${shell_tests} LIBS ${shell_libs})
  target_compile_definitions(shell_tests PRIVATE PELMAR_DIST_DIR="${PELMAR_DIST_DIR}")
  # The program as a build without automation has it, for the tests of what
  # such a build refuses; without automation that is the program itself.
  if(PELMAR_AUTOMATION)
    add_executable(pelmar-print-no-automation ${PROJECT_SOURCE_DIR}/src/shell/main.cpp)
    target_link_libraries(pelmar-print-no-automation PRIVATE pelmar_shell_gtk)
    target_compile_definitions(pelmar-print-no-automation PRIVATE PELMAR_AUTOMATION=0)
    set(no_automation_program $<TARGET_FILE:pelmar-print-no-automation>)
  else()
    set(no_automation_program $<TARGET_FILE:pelmar-print>)
  endif()
  add_test(NAME shell_process_test
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/process_test.py $<TARGET_FILE:pelmar-print> ${no_automation_program})
  add_test(NAME shell_automation_guard_test COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/automation_guard_test.cmake)
  if(PELMAR_AUTOMATION)
    add_test(NAME shell_webdriver_test
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/webdriver_test.py $<TARGET_FILE:pelmar-print>)
  endif()
endif()
