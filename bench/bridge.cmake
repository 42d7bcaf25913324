# The web bridge's call path against a bare loopback HTTP server, and its
# small calls against an echo server making the same thread hand-offs,
# alternated.
add_executable(bench_bridge ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bridge_echo_floor.cpp)
target_link_libraries(bench_bridge PRIVATE velmora_shell velmora_frontend_assets velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_bridge)
target_include_directories(bench_bridge PRIVATE ${CMAKE_CURRENT_LIST_DIR})
