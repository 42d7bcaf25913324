# Look-ups in the application's compiled-in front-end asset table.
add_executable(bench_asset_table ${CMAKE_CURRENT_LIST_DIR}/asset_table_bench.cpp)
target_link_libraries(bench_asset_table PRIVATE velmora_frontend_assets velmora_context benchmark::benchmark)
velmora_target_defaults(bench_asset_table)
