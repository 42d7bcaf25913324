/*
 * Backs the same get/set/unset calls with either the C library's environment functions or an
 * in-memory map. In both, an unset name reads as nothing.
 */
#include "updates/process_environment.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace velmora::updates {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // A string_view need not end in a NUL, which getenv requires, so the name is copied first.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return core::utf8_lossy(std::string_view(value));
}

void ProcessEnvironment::set(std::string_view name, std::string_view value) {
  // A value holding a NUL cannot be set; what comes before it is.
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void ProcessEnvironment::unset(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  if (auto found = values.find(name); found != values.end()) return found->second;
  return std::nullopt;
}

void MapEnvironment::set(std::string_view name, std::string_view value) { values[std::string(name)] = value; }

void MapEnvironment::unset(std::string_view name) {
  // Looking the name up first makes unsetting an absent name do nothing.
  if (auto found = values.find(name); found != values.end()) values.erase(found);
}

}  // namespace velmora::updates
