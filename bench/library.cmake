# The asset library's queries on a generated library of 100,000 assets: the
# repository operation beside the same SQL run raw (the counts on a bare
# sqlite3 connection).
add_executable(bench_library ${CMAKE_CURRENT_LIST_DIR}/library_bench.cpp)
target_link_libraries(bench_library PRIVATE velmora_library velmora_bench_support benchmark::benchmark
  PkgConfig::BENCH_SQLITE3)
target_include_directories(bench_library PRIVATE ${CMAKE_CURRENT_LIST_DIR})
velmora_target_defaults(bench_library)
