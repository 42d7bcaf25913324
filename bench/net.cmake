# Reading a compression bomb through the HTTP client: peak memory against the
# transport's decoded-size bound, with the loopback gzip-bomb server of the
# test kit.
add_executable(bench_net ${CMAKE_CURRENT_LIST_DIR}/net_bench.cpp)
target_link_libraries(bench_net PRIVATE velmora_net velmora_bench_support velmora_test_support_net benchmark::benchmark)
velmora_target_defaults(bench_net)
