# A video thumbnail of a 1080p clip through the media engines against the bare
# FFmpeg command that makes the same still, alternated round by round.
add_executable(bench_media ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
target_link_libraries(bench_media PRIVATE velmora_media velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_media)
