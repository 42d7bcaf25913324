# The windows' first paint and the process tree's memory, velmora against a
# plain GTK 3 + WebKitGTK program (first_paint_floor.c) on an X server of the
# bench's own, alternated.
pkg_check_modules(BENCH_FIRST_PAINT_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
velmora_bench_against_floor(bench_first_paint
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/first_paint_bench.cpp LIBRARIES velmora_bench_display
  FLOOR_SOURCES ${CMAKE_CURRENT_LIST_DIR}/first_paint_floor.c FLOOR_LIBRARIES PkgConfig::BENCH_FIRST_PAINT_GTK
  DEFINITIONS FRONT_END_PAGES="${PROJECT_SOURCE_DIR}/resources/dist")
