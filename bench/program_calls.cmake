# Many small callers of the built program (get_shortcut from 4, 16 and 64
# keep-alive connections) against a thread-per-connection echo with one
# hand-off, alternated; and the longest wait of 256 callers.
velmora_bench_of_program(bench_program_calls ${CMAKE_CURRENT_LIST_DIR}/program_calls_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_echo_floor.cpp)
