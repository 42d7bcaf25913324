# velmora's own Pss through a long day of eight clients (notes, pet, tabs,
# capture, imports, knowledge, canvas, chat) on the bench's X server, and
# once left idle after; its chat's cloud is the tests' loopback fake.
velmora_bench_of_program(bench_long_day_memory ${CMAKE_CURRENT_LIST_DIR}/long_day_memory_bench.cpp)
target_link_libraries(bench_long_day_memory PRIVATE velmora_bench_display velmora_test_support_cloud)
