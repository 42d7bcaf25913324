# Resident memory after 1,000 thumbnails of large JPEGs, the time of one
# alternated with the earlier way of making it, 500 thumbnails made as the
# command makes them alternated with libvips' vipsthumbnail (libvips-tools),
# and a burst of 500 from eight callers against eight vipsthumbnail processes.
add_executable(bench_thumbnails ${CMAKE_CURRENT_LIST_DIR}/thumbnails_bench.cpp)
target_link_libraries(bench_thumbnails PRIVATE velmora_files velmora_imaging velmora_platform velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_thumbnails)
