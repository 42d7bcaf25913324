# The resident memory a headless velmora keeps after a 100,000-node canvas
# is saved and loaded over its bridge, against its idle size; its peak beside
# a plain nlohmann::json reader and writer doing the same work.
add_executable(bench_memory_given_back_floor ${CMAKE_CURRENT_LIST_DIR}/memory_given_back_floor.cpp)
add_executable(bench_memory_given_back ${CMAKE_CURRENT_LIST_DIR}/memory_given_back_bench.cpp)
target_link_libraries(bench_memory_given_back PRIVATE velmora_bench_support)
add_dependencies(bench_memory_given_back velmora bench_memory_given_back_floor)
target_compile_definitions(bench_memory_given_back PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>"
  FLOOR_PROGRAM="$<TARGET_FILE:bench_memory_given_back_floor>")
velmora_target_defaults(bench_memory_given_back)
