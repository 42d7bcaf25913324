# A new connection's first call to the built program while a sandboxed
# command runs, against the same with none running; and eight new
# connections at once against one, while it runs.
velmora_bench_of_program(bench_peer_check ${CMAKE_CURRENT_LIST_DIR}/peer_check_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/accept_floor.cpp)
