list(APPEND VELMORA_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/checked_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/float_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prewritten.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prewritten_mark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write.cpp)
