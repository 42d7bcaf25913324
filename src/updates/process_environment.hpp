#pragma once
// The process environment as something that can be read and changed, so the
// restore of the temporary-folder variables can be tested on a plain map.
// Changing the real environment is only safe while no other thread runs.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updates {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value as text (invalid UTF-8 repaired); nothing when unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  virtual void set(std::string_view name, std::string_view value) = 0;
  virtual void unset(std::string_view name) = 0;
};

// getenv / setenv / unsetenv.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string_view name, std::string_view value) override;
  void unset(std::string_view name) override;
};

// A plain map, for tests.
class MapEnvironment final : public Environment {
 public:
  std::map<std::string, std::string, std::less<>> values;
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string_view name, std::string_view value) override;
  void unset(std::string_view name) override;
};

}  // namespace velmora::updates
