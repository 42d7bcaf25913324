#pragma once
// The davore's full address from velmora's first line on standard output.
// With a terminal the line holds it; otherwise (as in every test) the line
// names the origin and the file that holds the address with its key.
#include <optional>
#include <regex>
#include <string>

#include "support/files.hpp"

namespace velmora::test {

// The address the line leads to; nothing when it names none.
inline std::optional<std::string> davore_address_from_line(const std::string& line) {
  static const std::regex file(R"(its address with its key is in (\S+) \(readable only by you\))");
  static const std::regex whole(R"(http://127\.0\.0\.1:\d+/\S*[?&]token=\S+)");
  std::smatch match;
  if (std::regex_search(line, match, whole)) return match[0].str();  // a terminal's line
  if (!std::regex_search(line, match, file)) return std::nullopt;
  std::string address = read_file_text(match[1].str());
  while (!address.empty() && address.back() == '\n') address.pop_back();
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace velmora::test
