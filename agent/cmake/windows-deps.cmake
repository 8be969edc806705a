# The rest of the Windows cross build's setting: wide Win32 calls, the
# Windows 10 API level, and GoogleTest built from Debian's sources.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# asio picks its thread type by whether <pthread.h> came first (MinGW's posix
# flavour defines _POSIX_THREADS there): fixed here, or translation units
# disagree on asio::thread_pool's threads and joining one corrupts the process.
add_compile_definitions(ASIO_HAS_PTHREADS=1)
# GCC 12 warns falsely on "literal" + std::string&& at -O2.
add_compile_options(-Wno-restrict)
# GCC 12 takes asio's coroutine frames for mismatched new/delete once it inlines them.
add_compile_options(-Wno-mismatched-new-delete)

if(PELMAR_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
