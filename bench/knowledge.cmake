# The design memory recall over 100,000 memories and the knowledge search
# over 50 MB of mixed and 28 MB of Chinese text, each alternated with its floor.
add_executable(bench_knowledge ${CMAKE_CURRENT_LIST_DIR}/knowledge_bench.cpp)
target_link_libraries(bench_knowledge PRIVATE velmora_knowledge velmora_bench_support benchmark::benchmark)
target_include_directories(bench_knowledge PRIVATE ${CMAKE_CURRENT_LIST_DIR})
velmora_target_defaults(bench_knowledge)
