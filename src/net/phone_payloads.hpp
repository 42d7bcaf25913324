#pragma once
// What a phone's request carries, turned into items for the front end: texts
// and links are announced with "mobile-data-received"; files are stored in
// mobile_uploads (an identical file already there is reused) and announced
// the same way. The same item seen again within 2.5 s is announced once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/phone_request.hpp"
#include "shell/app_handle.hpp"

namespace velmora::net {

inline constexpr std::string_view kMobileUploadsFolder = "mobile_uploads";
inline constexpr std::string_view kUnnamedMobileItem = "手机内容";
inline constexpr std::string_view kMobileTextName = "手机文本";
inline constexpr std::int64_t kMobileDuplicateWindowMs = 2500;
inline constexpr std::int64_t kMobileSignatureLifetimeMs = 8000;

// A success message for the phone, or the failure text.
using PhoneOutcome = core::Result<std::string>;

PhoneOutcome handle_mobile_query(const shell::AppHandle& app, const FormFields& query);
PhoneOutcome handle_mobile_body(const shell::AppHandle& app, const std::map<std::string, std::string>& headers,
                                const FormFields& query, std::string_view body);
core::Result<std::uint64_t> handle_mobile_multipart(const shell::AppHandle& app, std::string_view content_type,
                                                    std::string_view body);
core::Result<std::uint64_t> handle_mobile_json(const shell::AppHandle& app, const core::Json& value);

// The quoted value of `name="..."` in a Content-Disposition line.
std::optional<std::string> disposition_param(std::string_view line, std::string_view name);
// The first field holding a data URL, with its trimmed value.
std::optional<std::pair<std::string, std::string>> find_data_url_field(const FormFields& fields);
std::optional<std::string> first_text_field(const core::Json& object, std::initializer_list<std::string_view> keys);

// "手机文件_<millis>.<ext>", the extension guessed from the MIME text.
std::string default_mobile_file_name(std::string_view mime, std::int64_t unix_millis);
std::string mobile_item_kind(std::string_view mime, std::string_view name);
std::string normalize_item_type(std::string_view type);

std::string mobile_text_signature(std::string_view trimmed_text);
std::string mobile_link_signature(std::string_view trimmed_link);
std::string mobile_file_signature(std::string_view kind, std::string_view bytes);

// The process-wide table of recently seen items.
bool is_new_mobile_signature(const std::string& signature, std::int64_t now_unix_millis);

}  // namespace velmora::net
