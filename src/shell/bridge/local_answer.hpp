#pragma once
// The answer writer of the local listeners (see local_server.hpp): plain
// text, kept apart from the server so that the wire formats built on it can
// be compiled and fuzzed on their own.
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::shell {

// The one form every local listener answers in: "HTTP/1.1 <status>", then
// Content-Type, Content-Length of `body`, the `extra` lines in order,
// "Connection: close" and the body.
struct LocalHeader {
  std::string_view name;
  std::string_view value;
};
std::string local_answer_text(std::string_view status, std::string_view content_type,
                              std::initializer_list<LocalHeader> extra, std::string_view body);

}  // namespace velmora::shell
