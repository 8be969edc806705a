# The Windows build's suites, run under Wine by scripts/test-windows: every
# suite that needs no Linux service, and the Win32 layers for real.
# pelmar_add_windows_tests(area [DIR folder] TESTS name... LIBS lib...): area_name from folder/name.cpp
function(pelmar_add_windows_tests area)
  cmake_parse_arguments(W "" "DIR" "TESTS;LIBS" ${ARGN})
  if(NOT W_DIR)
    set(W_DIR ${area})
  endif()
  foreach(t ${W_TESTS})
    # One test per executable: each start of a Windows program under Wine
    # costs a second or more, too much to pay for every case.
    add_executable(${area}_${t} ${W_DIR}/${t}.cpp)
    target_link_libraries(${area}_${t} PRIVATE pelmar_test_support ${W_LIBS})
    pelmar_use_test_pch(${area}_${t} PLAIN_PCH)
    add_test(NAME ${area}_${t} COMMAND ${area}_${t})
    # A wait that never ends under Wine must not hang the whole run.
    set_tests_properties(${area}_${t} PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()

pelmar_add_windows_tests(core TESTS guarded_test unicode_test LIBS pelmar_core)
pelmar_add_windows_tests(runtime TESTS runtime_test LIBS pelmar_runtime)
pelmar_add_windows_tests(json TESTS reader_test record_shapes_test writer_test LIBS pelmar_json)

add_library(windows_loopback_server STATIC api/support/loopback_server.cpp)
target_link_libraries(windows_loopback_server PUBLIC pelmar_test_support ws2_32)
pelmar_add_windows_tests(api TESTS records_orders_test records_printer_test records_service_test
  client_requests_test client_answers_test
  LIBS pelmar_api pelmar::system_platform windows_loopback_server)

pelmar_add_windows_tests(platform TESTS protection_text_test files_test thread_stack_test unicode_cases_test LIBS pelmar_platform pelmar::system_platform)

add_library(windows_printer_fakes STATIC printer/support/driver_fake_gdi.cpp printer/support/fake_spooler.cpp)
target_link_libraries(windows_printer_fakes PUBLIC pelmar_test_support pelmar_printer)
pelmar_use_test_pch(windows_printer_fakes PLAIN_PCH)
pelmar_add_windows_tests(printer TESTS dispatch_test document_test driver_failures_test driver_layout_test
  listing_test receipts_test default_printer_file_test default_printer_store_test default_printer_resolve_test
  LIBS pelmar_printer pelmar::system_platform windows_printer_fakes)

pelmar_add_windows_tests(agent TESTS commands_args_test commands_sync_test replies_page_test session_file_test
  session_store_test worker_pass_test worker_status_test local_file_limit_test local_store_test local_store_file_test
  records_round_trip_test
  LIBS pelmar_agent pelmar::system_platform windows_printer_fakes)

# The Win32 implementations themselves: the spooler and GDI against the
# private CUPS server, DPAPI, the known folders and files, WinHTTP, and the
# program's resources.
pelmar_add_windows_tests(platform DIR platform/win32 TESTS win32_spooler_test win32_protection_test
  win32_app_data_test win32_winhttp_test win32_resources_test
  LIBS pelmar_printer pelmar::system_platform windows_loopback_server)
target_sources(platform_win32_resources_test PRIVATE $<TARGET_OBJECTS:pelmar_windows_resources>)
