# A workspace command `true` through the built program, against bubblewrap
# with a network namespace of its own and pasta on it, started the plainest
# way (sandboxed_command_floor.cpp); and against bubblewrap alone.
add_executable(bench_sandboxed_command ${CMAKE_CURRENT_LIST_DIR}/sandboxed_command_bench.cpp)
target_link_libraries(bench_sandboxed_command PRIVATE velmora_bench_support)
target_include_directories(bench_sandboxed_command PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(bench_sandboxed_command velmora)
target_compile_definitions(bench_sandboxed_command PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>")
velmora_target_defaults(bench_sandboxed_command)
