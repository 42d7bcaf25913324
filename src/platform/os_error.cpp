#include "platform/os_error.hpp"

namespace velmora::platform {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // A category of the program's own (a refused secret) says it in its own words.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error.message();
  }
  return os_error_text(error.value());
}

}  // namespace velmora::platform
