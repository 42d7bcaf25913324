# The canvas store on a canvas of 50,000 nodes: patching nodes and querying a
# viewport through the repository, beside the same work in raw SQL.
add_executable(bench_canvas ${CMAKE_CURRENT_LIST_DIR}/canvas_bench.cpp)
target_link_libraries(bench_canvas PRIVATE velmora_canvas velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_canvas)
