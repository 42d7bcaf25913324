# The design memory recall over 100,000 memories and the knowledge search
# over 50 MB of text, each beside the raw SQL query or a plain line scan.
add_executable(bench_knowledge ${CMAKE_CURRENT_LIST_DIR}/knowledge_bench.cpp)
target_link_libraries(bench_knowledge PRIVATE velmora_knowledge benchmark::benchmark)
target_include_directories(bench_knowledge PRIVATE ${CMAKE_CURRENT_LIST_DIR})
velmora_target_defaults(bench_knowledge)
