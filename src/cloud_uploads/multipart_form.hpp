#pragma once
// A multipart/form-data body of text fields and file parts, for the two
// temporary hosts' upload forms.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::cloud_uploads {

class MultipartForm {
 public:
  explicit MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

  void add_text(std::string_view name, std::string_view value);
  // Fails with a description when `mime` is no "type/subtype" media type.
  core::Result<void> add_file(std::string_view name, std::string_view file_name, std::string_view mime,
                              std::span<const std::uint8_t> bytes);

  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  // The body with its closing boundary.
  std::string finish() const;

 private:
  std::string boundary_;
  std::string body_;
};

// One or more HTTP token characters (RFC 9110): what a header name or a
// media type's parts may hold.
bool is_http_token(std::string_view text);

// type "/" subtype of HTTP token characters, optionally followed by
// parameters ("; name=value"); what a Content-Type header may carry.
bool is_media_type(std::string_view mime);

}  // namespace velmora::cloud_uploads
