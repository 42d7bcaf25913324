# Reading and writing JSON: the strict layer alternated with nlohmann's own parse/dump.
add_executable(bench_json ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp)
target_link_libraries(bench_json PRIVATE velmora_core velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_json)
