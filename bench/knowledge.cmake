# The design memory recall over 100,000 memories and the knowledge search
# over 12, 48 and 192 MB, each alternated with its floor. The search's floor
# (knowledge_floor.cpp) shares no code with the program: it calls ICU itself.
add_executable(bench_knowledge ${CMAKE_CURRENT_LIST_DIR}/knowledge_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/knowledge_floor.cpp)
target_link_libraries(bench_knowledge PRIVATE velmora_knowledge velmora_bench_support benchmark::benchmark
  PkgConfig::BENCH_ICU_UC)
target_include_directories(bench_knowledge PRIVATE ${CMAKE_CURRENT_LIST_DIR})
velmora_target_defaults(bench_knowledge)
