/*
 * Defines one struct per operation, the variant that holds them, and the codec that lets a Request
 * be decoded like other JSON types. The codec hands the whole value to parse_skill_request, which
 * chooses the alternative by its tag.
 */
#pragma once
// A skill request as the front end sends it: {"operation": ..., the
// operation's fields in snake case}. Unknown, missing and repeated members
// are refused by the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/codec_traits.hpp"
#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "skills/repository_link.hpp"

namespace velmora::skills {

struct ListRequest {};
struct InspectRequest {
  SkillSourceRequest source;
};
struct InstallRequest {
  std::string preview_id;
  std::string skill_id;
  std::string action;
  bool use_in_current_conversation = false;
  std::optional<std::string> conversation_id;
};
struct ReadRequest {
  std::string skill_id;
  std::string version;
  std::string path;
  // The zeros here and in limit only initialise the struct; the record table does not offer them
  // as defaults for missing keys.
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};
struct SearchRequest {
  std::string skill_id;
  std::string version;
  std::string query;
  std::string prefix;
  std::uint64_t limit = 0;
};
struct ManageRequest {
  std::string skill_id;
  std::string action;
  // Optional here, whereas read and search requests carry a plain version string.
  std::optional<std::string> version;
};

using Request = std::variant<ListRequest, InspectRequest, InstallRequest, ReadRequest, SearchRequest, ManageRequest>;

core::Result<Request> parse_skill_request(const core::Json& value);

}  // namespace velmora::skills

namespace velmora::core {

template <>
struct JsonRecord<skills::SkillSourceRequest> {
  using T = skills::SkillSourceRequest;
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = std::tuple{field("url", &T::url), field("directory", &T::directory),
                                            field("reference", &T::reference)};
};

template <>
struct JsonCodec<skills::Request> {
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, skills::Request& out) {
    // The value is read whole before anything is decided, because the tag may stand after other
    // members of the object.
    Json value;
    if (auto read = reader.read_json(value); !read) return read;
    auto decoded = skills::parse_skill_request(value);
    if (!decoded) return reader.fail(std::move(decoded.error()));
    // Reached only on success, so a refused request leaves out as it was.
    out = std::move(*decoded);
    return {};
  }
  // Gives a default Json whatever the request holds; the result cannot be decoded back into a
  // request.
  static Json encode(const skills::Request&) { return Json(); }
};

}  // namespace velmora::core
