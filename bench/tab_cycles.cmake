# What a workbench tab opened and closed leaves in the program's own process,
# per cycle, against a plain GTK 3 + WebKitGTK program doing the same cycles
# (tab_cycles_floor.c), both on an X server of the bench's own.
pkg_check_modules(BENCH_TAB_CYCLES_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
velmora_bench_against_floor(bench_tab_cycles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tab_cycles_bench.cpp LIBRARIES velmora_bench_display
  FLOOR_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tab_cycles_floor.c FLOOR_LIBRARIES PkgConfig::BENCH_TAB_CYCLES_GTK)
