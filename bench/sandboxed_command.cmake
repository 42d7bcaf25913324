# A workspace command `true` through the built program, against bubblewrap
# with a network namespace of its own and pasta on it, started the plainest
# way (in sandboxed_command_bench.cpp); and against bubblewrap alone.
velmora_bench_of_program(bench_sandboxed_command ${CMAKE_CURRENT_LIST_DIR}/sandboxed_command_bench.cpp)
