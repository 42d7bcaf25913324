# The asset import (upsert_assets) alternated with raw SQLite (a bare sqlite3
# connection) inserting the same rows, tag links and index entries.
add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/import_bench.cpp)
target_link_libraries(bench_import PRIVATE velmora_library velmora_bench_support benchmark::benchmark
  PkgConfig::BENCH_SQLITE3)
velmora_target_defaults(bench_import)
