# What a workbench tab opened and closed leaves in the program's own process,
# per cycle, against a plain GTK 3 + WebKitGTK program doing the same cycles
# (tab_cycles_floor.c), both on an X server of the bench's own.
pkg_check_modules(BENCH_TAB_CYCLES_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(bench_tab_cycles_floor ${CMAKE_CURRENT_LIST_DIR}/tab_cycles_floor.c)
target_link_libraries(bench_tab_cycles_floor PRIVATE PkgConfig::BENCH_TAB_CYCLES_GTK)
add_executable(bench_tab_cycles ${CMAKE_CURRENT_LIST_DIR}/tab_cycles_bench.cpp)
target_link_libraries(bench_tab_cycles PRIVATE velmora_bench_display)
add_dependencies(bench_tab_cycles velmora bench_tab_cycles_floor)
target_compile_definitions(bench_tab_cycles PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>"
  FLOOR_PROGRAM="$<TARGET_FILE:bench_tab_cycles_floor>")
velmora_target_defaults(bench_tab_cycles)
