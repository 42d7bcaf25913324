# Look-ups in the application's compiled-in front-end asset table.
add_executable(bench_asset_table ${CMAKE_CURRENT_LIST_DIR}/asset_table_bench.cpp)
# Whole archive: the replaced allocation functions must be linked in even
# though nothing refers to them by name.
target_link_libraries(bench_asset_table PRIVATE velmora_frontend_assets velmora_context
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,velmora_bench_support>")
velmora_target_defaults(bench_asset_table)
