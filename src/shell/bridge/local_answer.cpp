/*
 * Builds the whole answer in one string, so that it can be written in one piece; Content-Length
 * counts the bytes of the body and is 0 when there is none.
 */
#include "shell/bridge/local_answer.hpp"

namespace velmora::shell {

std::string local_answer_text(std::string_view status, std::string_view content_type,
                              std::initializer_list<LocalHeader> extra, std::string_view body) {
  std::string text = "HTTP/1.1 ";
  text.append(status).append("\r\nContent-Type: ").append(content_type);
  text.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n");
  for (const LocalHeader& header : extra) text.append(header.name).append(": ").append(header.value).append("\r\n");
  text.append("Connection: close\r\n\r\n").append(body);
  return text;
}

}  // namespace velmora::shell
