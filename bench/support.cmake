# What several benchmarks share: the counting allocation functions, the peak
# resident size, the main that prints program/raw ratios, the program run
# from outside and the display it runs on.
add_library(velmora_bench_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/allocation_counter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/peak_resident.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/ratio_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/alternation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/program_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/keep_alive_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/page_server.cpp)
target_include_directories(velmora_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmora_bench_support PUBLIC benchmark::benchmark)
velmora_target_defaults(velmora_bench_support)
# The X server and window manager of the benches that run the program on a
# display (support/bench_display.hpp).
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)
add_library(velmora_bench_display STATIC ${CMAKE_CURRENT_LIST_DIR}/support/bench_display.cpp)
target_link_libraries(velmora_bench_display PUBLIC velmora_bench_support PkgConfig::BENCH_X11)
velmora_target_defaults(velmora_bench_display)
# The libraries floors call directly, so that a floor needs no code of the
# program: SQLite for the raw queries and inserts, ICU for the knowledge
# search's character classes and case folding.
pkg_check_modules(BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(BENCH_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

# A bench that runs the built velmora against a floor program of its own
# (built from FLOOR_SOURCES, linked with FLOOR_LIBRARIES, nothing of src/):
# both paths reach the bench as VELMORA_PROGRAM and FLOOR_PROGRAM, with any
# further DEFINITIONS.
function(velmora_bench_against_floor name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;FLOOR_SOURCES;FLOOR_LIBRARIES;DEFINITIONS" ${ARGN})
  add_executable(${name}_floor ${ARG_FLOOR_SOURCES})
  if(ARG_FLOOR_LIBRARIES)
    target_link_libraries(${name}_floor PRIVATE ${ARG_FLOOR_LIBRARIES})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  add_dependencies(${name} velmora ${name}_floor)
  target_compile_definitions(${name} PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>"
    FLOOR_PROGRAM="$<TARGET_FILE:${name}_floor>" ${ARG_DEFINITIONS})
  velmora_target_defaults(${name})
endfunction()

# A bench that runs the built velmora from outside, its floor among its own
# SOURCES (nothing of src/): the program's path reaches it as VELMORA_PROGRAM.
function(velmora_bench_of_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE velmora_bench_support)
  add_dependencies(${name} velmora)
  target_compile_definitions(${name} PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>")
  velmora_target_defaults(${name})
endfunction()
