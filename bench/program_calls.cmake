# Many small callers of the built program (get_shortcut from 4, 16 and 64
# keep-alive connections) against a thread-per-connection echo with one
# hand-off, alternated; and the longest wait of 256 callers.
add_executable(bench_program_calls ${CMAKE_CURRENT_LIST_DIR}/program_calls_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_echo_floor.cpp)
target_link_libraries(bench_program_calls PRIVATE velmora_bench_support)
target_include_directories(bench_program_calls PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(bench_program_calls velmora)
target_compile_definitions(bench_program_calls PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>")
velmora_target_defaults(bench_program_calls)
