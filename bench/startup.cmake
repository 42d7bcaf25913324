# velmora invoke get_shortcut, exec to exit, against a do-nothing program
# with the same libraries, and against the same command with the libraries
# the program opens on first use preloaded at its start, alternated; and the
# number of shared objects each run loads. The sonames are found as
# src/imaging finds its own (velmora_soname).
velmora_soname(VELMORA_STARTUP_VIPS vips "")
velmora_soname(VELMORA_STARTUP_RSVG rsvg-2 "")
velmora_soname(VELMORA_STARTUP_CAIRO cairo "")
velmora_soname(VELMORA_STARTUP_POPPLER poppler-cpp "")
velmora_soname(VELMORA_STARTUP_CURL curl "")
velmora_soname(VELMORA_STARTUP_ARCHIVE archive "")
velmora_soname(VELMORA_STARTUP_FONTCONFIG fontconfig "")
velmora_soname(VELMORA_STARTUP_HARFBUZZ harfbuzz-subset "")
velmora_soname(VELMORA_STARTUP_GIO gio-2.0 "")
# The floor: a program that does nothing, run with the libraries velmora
# links (its DT_NEEDED entries, read by the benchmark) preloaded.
add_executable(bench_startup_do_nothing ${CMAKE_CURRENT_LIST_DIR}/startup_do_nothing.c)
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(bench_startup PRIVATE velmora_platform velmora_bench_support benchmark::benchmark)
add_dependencies(bench_startup velmora bench_startup_do_nothing)
target_compile_definitions(bench_startup PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>"
  DO_NOTHING_PROGRAM="$<TARGET_FILE:bench_startup_do_nothing>"
  VELMORA_EAGER_LIBRARIES="${VELMORA_STARTUP_VIPS}:${VELMORA_STARTUP_RSVG}:${VELMORA_STARTUP_CAIRO}:${VELMORA_STARTUP_CURL}:${VELMORA_STARTUP_ARCHIVE}:${VELMORA_STARTUP_FONTCONFIG}:${VELMORA_STARTUP_HARFBUZZ}:${VELMORA_STARTUP_GIO}"
  VELMORA_PDF_LIBRARY="${VELMORA_STARTUP_POPPLER}")
velmora_target_defaults(bench_startup)
