# The resident memory a headless velmora keeps after a 100,000-node canvas
# is saved and loaded over its bridge, against its idle size; its peak beside
# a plain nlohmann::json reader and writer doing the same work.
velmora_bench_against_floor(bench_memory_given_back
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_given_back_bench.cpp LIBRARIES velmora_bench_support
  FLOOR_SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_given_back_floor.cpp)
