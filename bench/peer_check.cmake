# A new connection's first call to the built program while a sandboxed
# command runs, against the same with none running; and eight new
# connections at once against one, while it runs.
add_executable(bench_peer_check ${CMAKE_CURRENT_LIST_DIR}/peer_check_bench.cpp)
target_link_libraries(bench_peer_check PRIVATE velmora_bench_support)
target_include_directories(bench_peer_check PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(bench_peer_check velmora)
target_compile_definitions(bench_peer_check PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>")
velmora_target_defaults(bench_peer_check)
