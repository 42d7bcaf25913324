# The web bridge: appended to the shell library by src/shell/CMakeLists.txt.
# Boost.Beast stays inside these .cpp files; no shell header exposes it.
list(APPEND VELMORA_SHELL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/answer_bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answers_after_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/body_budget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_arguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_scripts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peers_judged_apart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_writes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_bridge.cpp)
# velmora_context: the front-end asset table the pages are answered from.
list(APPEND VELMORA_SHELL_DEPS velmora_context Boost::headers)
# GCC 12 reports "potential null pointer dereference" inside Asio's
# type-erased executors once they are inlined at -O2 (a false positive in
# the library, not in our code); only the file that owns the io context
# instantiates them.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/web_bridge.cpp ${CMAKE_CURRENT_LIST_DIR}/local_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peers_judged_apart.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
