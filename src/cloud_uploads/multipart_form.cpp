/*
 * Builds a multipart/form-data body by appending each part to one growing string, and checks a
 * file's media type before it becomes a part header. Parts appear in the order of the add calls,
 * each opened by the boundary line. The closing boundary goes onto a copy, so the form itself
 * stays open. The content type must be sent with the body of the same form, since both carry its
 * boundary.
 */
#include "cloud_uploads/multipart_form.hpp"

#include <algorithm>

#include "core/bytes.hpp"
#include "core/text.hpp"

namespace velmora::cloud_uploads {
namespace {

bool is_form_token_char(char c) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}


// Quotes and line breaks cannot stand inside a quoted disposition value.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // One underscore stands in for each such character, so the length is kept: a"b.png is written as
  // "a_b.png".
  for (const char c : text) out += (c == '"' || c == '\r' || c == '\n') ? '_' : c;
  return out + "\"";
}

}  // namespace

bool is_http_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_form_token_char); }

bool is_media_type(std::string_view mime) {
  // Without a ';' find gives npos and substr takes the whole text, so a bare "image/png" is
  // checked as it stands.
  const std::string_view essence = core::trim_unicode(mime.substr(0, mime.find(';')));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  // A second slash fails here because '/' is no token character: "a/b/c" leaves "b/c" as the
  // subtype.
  if (!is_http_token(essence.substr(0, slash)) || !is_http_token(essence.substr(slash + 1))) return false;
  std::string_view rest = mime.find(';') == std::string_view::npos ? std::string_view() : mime.substr(mime.find(';'));
  // Each turn starts at a ';' and handles the text up to the next one. "text/plain; charset=utf-8"
  // passes with the name "charset"; a trailing ';' leaves an empty parameter without '=' and is
  // refused.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    const std::string_view parameter = core::trim_unicode(rest.substr(0, rest.find(';')));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos || !is_http_token(parameter.substr(0, equals))) return false;
    const auto next = rest.find(';');
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  return true;
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=" + quoted(name) + "\r\n\r\n";
  body_ += value;
  body_ += "\r\n";
}

core::Result<void> MultipartForm::add_file(std::string_view name, std::string_view file_name, std::string_view mime,
                                           std::span<const std::uint8_t> bytes) {
  // Checked before anything is appended, so a refused file leaves the body as it was.
  if (!is_media_type(mime)) return core::fail("invalid media type: " + std::string(mime));
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=" + quoted(name) +
           "; filename=" + quoted(file_name) + "\r\nContent-Type: " + std::string(mime) + "\r\n\r\n";
  body_ += core::char_view(bytes);
  body_ += "\r\n";
  return {};
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartForm::finish() const { return body_ + "--" + boundary_ + "--\r\n"; }

}  // namespace velmora::cloud_uploads
