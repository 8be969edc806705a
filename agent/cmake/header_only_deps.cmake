# The Windows build takes {fmt}, nlohmann/json and asio from this machine's
# headers (they are header-only; Debian has no MinGW packages of them). A
# folder of links holds only those, so /usr/include itself never reaches the
# cross compiler.
set(_headers ${CMAKE_BINARY_DIR}/header_only_deps)
file(MAKE_DIRECTORY ${_headers})
foreach(entry fmt nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: install libfmt-dev, nlohmann-json3-dev and libasio-dev")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${_headers}/${entry} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_headers})

add_library(pelmar_asio_headers INTERFACE)
target_include_directories(pelmar_asio_headers SYSTEM INTERFACE ${_headers})
# Windows 10 and later.
target_compile_definitions(pelmar_asio_headers INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(pelmar_asio_headers INTERFACE ws2_32 mswsock)
