#include "net/setting_file.hpp"

#include <fstream>

#include "core/text.hpp"

namespace velmora::net {

std::optional<std::string> read_setting_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return std::string(core::trim_unicode(content));
}

}  // namespace velmora::net
