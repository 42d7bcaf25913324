# Resident memory after 1,000 thumbnails of large JPEGs, and the time of one
# alternated with the earlier way of making it.
add_executable(bench_thumbnails ${CMAKE_CURRENT_LIST_DIR}/thumbnails_bench.cpp)
target_link_libraries(bench_thumbnails PRIVATE velmora_imaging velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_thumbnails)
