# cmake -DINPUT=file -DOUTPUT=out.cpp -DHEADER=dir/name.hpp -DNAMESPACE=ns -DVARIABLE=name -P embed_file.cmake
#
# Writes a C++ source defining `const std::string_view NAMESPACE::VARIABLE`
# that holds the bytes of INPUT exactly (no terminating NUL, no line-ending
# changes), declared in HEADER. Used for build-time data whose file is the one
# source of truth, such as the configuration document.
foreach(required INPUT OUTPUT HEADER NAMESPACE VARIABLE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_file.cmake needs -D${required}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# One character literal per byte, sixteen to a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n    " chars "${chars}")

get_filename_component(input_name "${INPUT}" NAME)
set(content "// Generated from ${input_name} by embed_file.cmake; edit that file instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr char ${VARIABLE}_bytes[${byte_count}] = {
    ${chars}
};
}  // namespace

constinit const std::string_view ${VARIABLE}{${VARIABLE}_bytes, sizeof ${VARIABLE}_bytes};
}  // namespace ${NAMESPACE}
")
# Rewrite only on change, so an untouched input does not recompile anything.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
