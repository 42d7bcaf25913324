# Small calls of one client while another's 20,000-asset upsert and
# 20,000-node canvas upsert run, on the built program from outside.
add_executable(bench_long_calls ${CMAKE_CURRENT_LIST_DIR}/long_calls_bench.cpp)
target_link_libraries(bench_long_calls PRIVATE velmora_bench_support velmora_core)
add_dependencies(bench_long_calls velmora)
target_compile_definitions(bench_long_calls PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>")
velmora_target_defaults(bench_long_calls)
