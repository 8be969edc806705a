# Requests per second of one API client against the loopback server: one
# client reusing its connection versus a new client for every request.
find_package(benchmark REQUIRED)
add_executable(bench_client ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../api/support/loopback_server.cpp)
target_include_directories(bench_client PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(bench_client PRIVATE pelmar_api pelmar::system_platform benchmark::benchmark benchmark::benchmark_main)
