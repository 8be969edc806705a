# The desktop shell: start-up logic and bridge on scripted shells, the assets
# against dist/, and the GTK shell (web view, main thread) under the test's X server.
if(TARGET pelmar_shell)
  pelmar_add_test(shell_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp LIBS pelmar_shell pelmar::system_platform)
  pelmar_add_test(shell_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_test.cpp LIBS pelmar_shell pelmar::system_platform)
  pelmar_add_test(shell_assets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp LIBS pelmar_shell pelmar::system_platform)
  target_compile_definitions(shell_assets_test PRIVATE PELMAR_DIST_DIR="${PELMAR_DIST_DIR}")
  pelmar_add_test(shell_webview_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview_test.cpp LIBS pelmar_shell_gtk)
  pelmar_add_test(shell_sandbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sandbox_test.cpp LIBS pelmar_shell_gtk)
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

# The bridge with the real commands and the local ordering service, under a Latin-1 locale.
if(TARGET pelmar_shell AND TARGET pelmar_fake_service)
  pelmar_add_test(shell_bridge_latin1_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_latin1_test.cpp
    LIBS pelmar_shell pelmar_agent pelmar_fake_service pelmar::system_platform)
endif()
