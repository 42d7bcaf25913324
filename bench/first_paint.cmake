# The windows' first paint and the process tree's memory, velmora against a
# plain GTK 3 + WebKitGTK program (first_paint_floor.c) on an X server of the
# bench's own, alternated.
pkg_check_modules(BENCH_FIRST_PAINT_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(bench_first_paint_floor ${CMAKE_CURRENT_LIST_DIR}/first_paint_floor.c)
target_link_libraries(bench_first_paint_floor PRIVATE PkgConfig::BENCH_FIRST_PAINT_GTK)
add_executable(bench_first_paint ${CMAKE_CURRENT_LIST_DIR}/first_paint_bench.cpp)
target_link_libraries(bench_first_paint PRIVATE velmora_bench_display)
add_dependencies(bench_first_paint velmora bench_first_paint_floor)
target_compile_definitions(bench_first_paint PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>"
  FLOOR_PROGRAM="$<TARGET_FILE:bench_first_paint_floor>" FRONT_END_PAGES="${PROJECT_SOURCE_DIR}/resources/dist")
velmora_target_defaults(bench_first_paint)
