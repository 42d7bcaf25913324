# Frame sharing between processes: 1000 4K frames from a producer process
# with mapping counts, and bursts of frames from the producer into pontis.node
# in the bundled Node.js alternated with the floors, which link nothing of
# ours: a bare memfd + SCM_RIGHTS hand-over from bench_pontis_floor into a
# bare Node-API module on uv_poll (bench_pontis_floor_addon) in the same
# Node.js, and the same hand-over between two processes of bench_pontis_floor.
add_executable(bench_pontis_producer ${CMAKE_CURRENT_LIST_DIR}/pontis_producer.cpp)
target_link_libraries(bench_pontis_producer PRIVATE pontis-client)
velmora_target_defaults(bench_pontis_producer)
add_executable(bench_pontis_floor ${CMAKE_CURRENT_LIST_DIR}/pontis_floor.cpp)
velmora_target_defaults(bench_pontis_floor)
add_executable(bench_pontis ${CMAKE_CURRENT_LIST_DIR}/pontis_bench.cpp)
target_link_libraries(bench_pontis PRIVATE pontis_receiver velmora_platform velmora_bench_support benchmark::benchmark)
velmora_target_defaults(bench_pontis)
add_dependencies(bench_pontis bench_pontis_producer bench_pontis_floor)
# The comparison needs the add-on and the pinned Node.js; without them
# (scripts/setup-node-api.sh not run) only the mapping count is built.
if(TARGET pontis)
  target_compile_definitions(bench_pontis PRIVATE PONTIS_NODE="${PROJECT_BINARY_DIR}/resources/h/node"
    PONTIS_ADDON="$<TARGET_FILE:pontis>"
    PONTIS_NODE_RECEIVER="${CMAKE_CURRENT_LIST_DIR}/pontis_node_receiver.mjs")
  add_dependencies(bench_pontis pontis)
  add_library(bench_pontis_floor_addon MODULE ${CMAKE_CURRENT_LIST_DIR}/pontis_floor_addon.c)
  set_target_properties(bench_pontis_floor_addon PROPERTIES PREFIX "" SUFFIX ".node" C_VISIBILITY_PRESET hidden)
  target_include_directories(bench_pontis_floor_addon SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/node-api/include/node)
  target_compile_definitions(bench_pontis_floor_addon PRIVATE NAPI_VERSION=8)
  target_compile_options(bench_pontis_floor_addon PRIVATE -O2)
  target_compile_definitions(bench_pontis PRIVATE PONTIS_FLOOR_ADDON="$<TARGET_FILE:bench_pontis_floor_addon>"
    PONTIS_FLOOR_NODE_RECEIVER="${CMAKE_CURRENT_LIST_DIR}/pontis_floor_node_receiver.mjs")
  add_dependencies(bench_pontis bench_pontis_floor_addon)
endif()
