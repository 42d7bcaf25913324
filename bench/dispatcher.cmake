# The dispatcher's name look-up over every command name.
add_executable(bench_dispatcher ${CMAKE_CURRENT_LIST_DIR}/dispatcher_bench.cpp)
target_link_libraries(bench_dispatcher PRIVATE velmora_app "$<LINK_LIBRARY:WHOLE_ARCHIVE,velmora_bench_support>")
velmora_target_defaults(bench_dispatcher)
