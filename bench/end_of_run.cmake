# SIGTERM to the end of a fresh run on a display (Xvfb, openbox): until the
# program has exited, and until every process of its tree has ended.
add_executable(bench_end_of_run ${CMAKE_CURRENT_LIST_DIR}/end_of_run_bench.cpp)
target_link_libraries(bench_end_of_run PRIVATE velmora_bench_support)
add_dependencies(bench_end_of_run velmora)
target_compile_definitions(bench_end_of_run PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>")
velmora_target_defaults(bench_end_of_run)
