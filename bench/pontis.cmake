# Frame sharing between processes: 1000 4K frames from a producer process
# with mapping counts, and the add-on's hand-over alternated with a bare
# memfd + SCM_RIGHTS hand-over (bench_pontis_producer is the producer).
add_executable(bench_pontis_producer ${CMAKE_CURRENT_LIST_DIR}/pontis_producer.cpp)
target_link_libraries(bench_pontis_producer PRIVATE pontis-client)
velmora_target_defaults(bench_pontis_producer)
add_executable(bench_pontis ${CMAKE_CURRENT_LIST_DIR}/pontis_bench.cpp)
target_link_libraries(bench_pontis PRIVATE pontis_receiver velmora_platform velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_pontis)
add_dependencies(bench_pontis bench_pontis_producer)
