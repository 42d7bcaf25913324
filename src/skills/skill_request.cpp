/*
 * Turns a JSON object tagged by its operation member into one alternative of the Request variant.
 * parse_skill_request picks the type from the tag, and decode_variant decodes the remaining
 * members through that type's JsonRecord table. The tables stand above the parser because a
 * specialisation must be declared before the first use that would instantiate it. The parser
 * settles the shape of a request, not whether values such as action or limit make sense.
 */
#include "skills/skill_request.hpp"

#include "core/json/record.hpp"

namespace velmora::core {

template <>
struct JsonRecord<skills::InspectRequest> {
  using T = skills::InspectRequest;
  static constexpr std::string_view name = "Inspect";
  static constexpr auto fields = std::tuple{field("source", &T::source)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<skills::InstallRequest> {
  using T = skills::InstallRequest;
  static constexpr std::string_view name = "Install";
  // Only use_in_current_conversation is marked default_if_missing: a request without it decodes to
  // false.
  static constexpr auto fields = std::tuple{
      field("preview_id", &T::preview_id), field("skill_id", &T::skill_id), field("action", &T::action),
      field("use_in_current_conversation", &T::use_in_current_conversation, default_if_missing),
      field("conversation_id", &T::conversation_id)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<skills::ReadRequest> {
  using T = skills::ReadRequest;
  static constexpr std::string_view name = "Read";
  static constexpr auto fields = std::tuple{field("skill_id", &T::skill_id), field("version", &T::version),
                                            field("path", &T::path), field("offset", &T::offset),
                                            field("limit", &T::limit)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<skills::SearchRequest> {
  using T = skills::SearchRequest;
  static constexpr std::string_view name = "SearchResources";
  static constexpr auto fields = std::tuple{field("skill_id", &T::skill_id), field("version", &T::version),
                                            field("query", &T::query), field("prefix", &T::prefix),
                                            field("limit", &T::limit)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<skills::ManageRequest> {
  using T = skills::ManageRequest;
  static constexpr std::string_view name = "Manage";
  static constexpr auto fields = std::tuple{field("skill_id", &T::skill_id), field("action", &T::action),
                                            field("version", &T::version)};
  static constexpr bool deny_unknown_fields = true;
};

}  // namespace velmora::core

namespace velmora::skills {
namespace {

// Takes the members without the tag. A decoding error is returned as it is, and a decoded T
// becomes the matching alternative of the variant.
template <class T>
core::Result<Request> decode_variant(core::Json fields) {
  auto decoded = core::decode_json<T>(fields);
  VELMORA_TRY(decoded);
  return Request(std::move(*decoded));
}

}  // namespace

core::Result<Request> parse_skill_request(const core::Json& value) {
  if (!value.is_object()) return core::fail(std::string("invalid type: expected internally tagged enum Request"));
  const auto tag = value.find("operation");
  if (tag == value.end()) return core::fail(std::string("missing field `operation`"));
  if (!tag->is_string()) return core::fail(std::string("invalid type: expected variant identifier"));
  // Refers into value and not into the copy made below, so it stays valid for the comparisons
  // after the tag is erased from fields.
  const std::string& operation = tag->get_ref<const std::string&>();
  // The tables refuse unknown keys and none of them lists operation, so the tag must be gone
  // before decoding. A read request, for example, reaches its table with just skill_id, version,
  // path, offset and limit. The caller's value is const and keeps its tag.
  core::Json fields = value;
  fields.erase("operation");
  if (operation == "list") return Request(ListRequest{});
  if (operation == "inspect") return decode_variant<InspectRequest>(std::move(fields));
  if (operation == "install") return decode_variant<InstallRequest>(std::move(fields));
  if (operation == "read") return decode_variant<ReadRequest>(std::move(fields));
  if (operation == "search_resources") return decode_variant<SearchRequest>(std::move(fields));
  if (operation == "manage") return decode_variant<ManageRequest>(std::move(fields));
  // Names are compared exactly, so "List" or an empty string ends here too. A new operation needs
  // its own branch above and its name in this text.
  return core::fail("unknown variant `" + operation +
                    "`, expected one of `list`, `inspect`, `install`, `read`, `search_resources`, `manage`");
}

}  // namespace velmora::skills
