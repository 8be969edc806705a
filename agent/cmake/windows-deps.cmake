# Libraries of the Windows cross build. Debian ships {fmt}, nlohmann/json and
# asio as headers only; they are seen through a folder that holds nothing but
# links to them, so the build machine's other headers never mix in.
set(PELMAR_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PELMAR_HOST_HEADERS})
foreach(item fmt nlohmann asio asio.hpp)
  if(NOT EXISTS ${PELMAR_HOST_HEADERS}/${item})
    file(CREATE_LINK /usr/include/${item} ${PELMAR_HOST_HEADERS}/${item} SYMBOLIC)
  endif()
endforeach()

add_library(pelmar_host_headers INTERFACE)
target_include_directories(pelmar_host_headers SYSTEM INTERFACE ${PELMAR_HOST_HEADERS})

add_library(fmt::fmt ALIAS pelmar_host_headers)
target_compile_definitions(pelmar_host_headers INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json ALIAS pelmar_host_headers)

find_package(Threads REQUIRED)

# Unicode file names and wide Win32 calls everywhere; Windows 10 API level.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# GCC 12 warns falsely on "literal" + std::string&& at -O2.
add_compile_options(-Wno-restrict)
link_libraries(ws2_32 mswsock)

# GoogleTest from Debian's sources, built for Windows.
if(PELMAR_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gmock ALIAS gmock)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
