# Hostile and ordinary pages through the bounded HTML parse and the page
# evidence: time and peak memory of each.
add_executable(bench_html_limits ${CMAKE_CURRENT_LIST_DIR}/html_limits_bench.cpp)
target_link_libraries(bench_html_limits PRIVATE velmora_web_search velmora_bench_support benchmark::benchmark)
target_include_directories(bench_html_limits PRIVATE ${CMAKE_CURRENT_LIST_DIR})
velmora_target_defaults(bench_html_limits)
