/*
 * Turns what a phone sends, as a query, multipart form, JSON, url-encoded form, plain text or raw
 * bytes, into "mobile-data-received" events. The query and body handlers choose how to read the
 * input, and each item ends as a stored file, a text or a link, the link being announced without a
 * download. Data URLs are decoded and then treated as files. Before an item is announced, its
 * signature is checked against one process-wide table of recent arrivals; a repeat is dropped, yet
 * the phone still gets a success answer.
 */
#include "net/phone_payloads.hpp"

#include <unordered_map>

#include "core/bytes.hpp"
#include "core/hash.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "core/clock.hpp"
#include "storage/atomic_write.hpp"
#include "storage/data_url.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/image_url_rules.hpp"
#include "storage/media_cache.hpp"

namespace velmora::net {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClockBefore1970Text = "second time provided was later than self";

// Function-local static, so all requests share one table. It maps a signature to the time it was
// last seen, in Unix milliseconds.
core::Poisonable<std::unordered_map<std::string, std::int64_t>>& recent_signatures() {
  static core::Poisonable<std::unordered_map<std::string, std::int64_t>> table;
  return table;
}

std::string_view bytes_view(const std::vector<std::uint8_t>& bytes) { return core::char_view(bytes); }

// The pointer leads into `fields` and must not outlive it. Null means the key is absent; a present
// but empty value gives a pointer to an empty string.
const std::string* field(const FormFields& fields, std::string_view key) {
  const auto found = fields.find(std::string(key));
  return found == fields.end() ? nullptr : &found->second;
}

// The first present field of `keys`, as a name for a file.
std::optional<std::string> first_present(const FormFields& fields, std::initializer_list<std::string_view> keys) {
  // Presence decides, not content: with an empty "text" and "content" set to "hi", the keys text,
  // content give the empty string.
  for (const auto key : keys) {
    if (const auto* value = field(fields, key)) return *value;
  }
  return std::nullopt;
}

core::Result<void> emit_item(const shell::AppHandle& app, core::Json payload) {
  return app.emit("mobile-data-received", std::move(payload));
}

// Stores the bytes and announces them. The signature is recorded first, so a repeat within the
// window returns success without touching the disk or sending an event. The event carries the name
// as given, while the path may end in a sanitised, prefixed name or point to an older identical
// file, so the two can differ.
core::Result<void> save_mobile_file(const shell::AppHandle& app, const std::string& kind, const std::string& given_name,
                                    std::string_view bytes) {
  const core::Clock& clock = app.clock();
  const std::string signature = mobile_file_signature(kind, bytes);
  if (!is_new_mobile_signature(signature, clock.now_unix_millis())) return {};

  const fs::path folder = shell::resolve_app_data_dir(app) / kMobileUploadsFolder;
  const platform::KeptFromChildren& kept = app.process_tree().kept();
  VELMORA_TRY(storage::create_folders(folder, kept));
  const std::string prefix = std::to_string(core::stored_unix_nanos(clock)) + "_";
  // Sanitising keeps the name a plain file name: no separators, no "..", and
  // short enough for the file system with its prefix.
  const std::string name = storage::sanitize_file_name(given_name, storage::kMaxFileNameBytes - prefix.size());
  const std::string extension = storage::lower_extension(fs::path(name));

  std::string stored;
  {
    // Held over both the lookup and the write, so two requests with the same bytes cannot both
    // miss and store two copies. It is released before the event goes out.
    auto lock = storage::lock_local_media_cache();
    VELMORA_TRY(lock);
    // A hit makes a file sent again after the duplicate window produce a new event but no second
    // copy.
    auto identical = storage::find_cached_web_bytes(core::byte_span(bytes), extension, folder, kept);
    VELMORA_TRY(identical);
    if (*identical) {
      stored = storage::display_path_string(**identical);
    } else {
      // Checked only when a new file has to be written; reusing an identical one succeeds even
      // with a clock set before 1970.
      if (clock.now_unix_millis() < 0) return core::fail(std::string(kClockBefore1970Text));
      // Written to a twin and moved into place complete, never over a file.
      auto written = storage::write_generated_bytes_atomically(folder / (prefix + name), core::byte_span(bytes),
                                                               app.random(), kept);
      VELMORA_TRY(written);
      stored = storage::display_path_string(*written);
    }
  }
  core::Json payload = {{"type", kind},          {"content", given_name},    {"name", given_name},
                        {"path", stored},        {"mobileSignature", signature}, {"isQuickAccess", true}};
  return emit_item(app, std::move(payload));
}

// The signature comes from the trimmed text but the event carries the text as sent: "hi" and " hi
// " count as the same item, and whichever came first is shown with its own spacing.
core::Result<void> emit_mobile_text(const shell::AppHandle& app, const std::string& text) {
  const std::string signature = mobile_text_signature(core::trim_unicode(text));
  if (!is_new_mobile_signature(signature, app.clock().now_unix_millis())) return {};
  core::Json payload = {{"type", "text"},
                        {"content", text},
                        {"name", kMobileTextName},
                        {"mobileSignature", signature},
                        {"isQuickAccess", true}};
  return emit_item(app, std::move(payload));
}

std::int64_t now_millis(const shell::AppHandle& app) {
  return static_cast<std::int64_t>(core::stored_unix_millis(app.clock()));
}

// A blank name, or the placeholder the JSON handler passes for an unnamed item, is replaced by one
// built from the data URL's own MIME type. The name is settled before the kind, because the kind
// also looks at the extension.
core::Result<void> save_mobile_data_url(const shell::AppHandle& app, std::string_view text,
                                        const std::optional<std::string>& given_name) {
  auto decoded = storage::decode_data_url(core::trim_unicode(text));
  VELMORA_TRY(decoded);
  const bool usable = given_name && !core::trim_unicode(*given_name).empty() && *given_name != kUnnamedMobileItem;
  const std::string name = usable ? *given_name : default_mobile_file_name(decoded->mime, now_millis(app));
  return save_mobile_file(app, mobile_item_kind(decoded->mime, name), name, bytes_view(decoded->bytes));
}

}  // namespace

// The length is in bytes, not characters: "你好" gives "mobile-text:6:" followed by the hash.
std::string mobile_text_signature(std::string_view trimmed_text) {
  return "mobile-text:" + std::to_string(trimmed_text.size()) + ":" + core::stable_hash_bytes(trimmed_text);
}

// Differs from the text signature by its prefix alone, which keeps a link and a text with the same
// characters from counting as repeats of each other.
std::string mobile_link_signature(std::string_view trimmed_link) {
  return "mobile-url:" + std::to_string(trimmed_link.size()) + ":" + core::stable_hash_bytes(trimmed_link);
}

// Built from the kind and the bytes, not the name, so one photo sent under two names within the
// window is a repeat. Three bytes of kind "image" give "mobile-bytes:image:3:" and the hash in
// hex.
std::string mobile_file_signature(std::string_view kind, std::string_view bytes) {
  std::string hashed(kind);
  // 0xFF never occurs in valid UTF-8, so it marks clearly where the kind ends.
  hashed.push_back('\xFF');
  for (int twice = 0; twice < 2; ++twice) {
    // Writes the length lowest byte first whatever the machine's byte order: 258 becomes 02 01 and
    // six zero bytes. The cast to 64 bits keeps the shift by 56 defined where size_t is narrower.
    for (int i = 0; i < 8; ++i) hashed.push_back(static_cast<char>((static_cast<std::uint64_t>(bytes.size()) >> (8 * i)) & 0xFF));
  }
  hashed.append(bytes);
  return "mobile-bytes:" + std::string(kind) + ":" + std::to_string(bytes.size()) + ":" +
         core::format_hex_u64(core::siphash13(core::byte_span(hashed), 0, 0));
}

// Looks up and records under one lock, so of two simultaneous requests with the same item only one
// is told it is new.
bool is_new_mobile_signature(const std::string& signature, std::int64_t now) {
  auto table = recent_signatures().lock();
  // Without the table nothing can be compared, so the item counts as new: it may appear twice but
  // is not lost.
  if (!table) return true;
  // Clamped for a clock that was set back: seen at 5000 and now 1000 gives age 0, so the entry
  // still counts as recent.
  const auto age = [now](std::int64_t seen) { return std::max<std::int64_t>(now - seen, 0); };
  // Runs on every call that gets the lock and keeps the table from growing without end. The
  // lifetime must not be shorter than the duplicate window, or entries would go while they still
  // matter.
  std::erase_if(**table, [&](const auto& entry) { return age(entry.second) > kMobileSignatureLifetimeMs; });
  const auto found = (*table)->find(signature);
  // Must be worked out before the assignment below, which overwrites the old time and may
  // invalidate `found`. That assignment also happens for a repeat, so an item resent at short
  // intervals stays a duplicate however long this goes on.
  const bool duplicate = found != (*table)->end() && age(found->second) <= kMobileDuplicateWindowMs;
  (**table)[signature] = now;
  return !duplicate;
}

// The first matching piece of the MIME type decides the extension: "image/png" at 1700000000000
// gives "手机文件_1700000000000.png". Types not listed, such as "application/pdf", end in ".bin", and
// a negative time is written as 0.
std::string default_mobile_file_name(std::string_view mime, std::int64_t unix_millis) {
  std::string extension = "bin";
  if (mime.find("png") != std::string_view::npos) extension = "png";
  else if (mime.find("jpeg") != std::string_view::npos || mime.find("jpg") != std::string_view::npos) extension = "jpg";
  else if (mime.find("gif") != std::string_view::npos) extension = "gif";
  else if (mime.find("webp") != std::string_view::npos) extension = "webp";
  else if (mime.find("mp4") != std::string_view::npos) extension = "mp4";
  else if (mime.size() > 4 && mime.starts_with("text/")) extension = "txt";
  return "手机文件_" + std::to_string(std::max<std::int64_t>(unix_millis, 0)) + "." + extension;
}

// Image is tested before video and both before text, by MIME type or by extension. So "text/plain"
// with "clip.mp4" is a video, and "video/mp4" with "a.png" is an image.
std::string mobile_item_kind(std::string_view mime, std::string_view name) {
  const std::string lowered = core::ascii_lower(mime);
  const auto dot = name.rfind('.');
  // A name without a dot is taken whole as the extension, so a file named just "png" counts as an
  // image.
  const std::string extension = core::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  const auto is_one_of = [&](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
  };
  if (lowered.starts_with("image/") || is_one_of({"png", "jpg", "gif", "svg", "bmp", "jpeg", "webp"})) return "image";
  if (lowered.starts_with("video/") || is_one_of({"mp4", "mov", "avi", "mkv", "webm"})) return "video";
  if (lowered.starts_with("text/")) return "text";
  return "file";
}

// Maps the sender's free wording onto the four kinds: "Photo" and "image/png" become "image", and
// anything unrecognised becomes "file".
std::string normalize_item_type(std::string_view type) {
  const std::string lowered = core::ascii_lower(type);
  if (lowered.find("image") != std::string::npos || lowered == "picture" || lowered == "photo") return "image";
  if (lowered.find("video") != std::string::npos) return "video";
  if (lowered.find("text") != std::string::npos) return "text";
  return "file";
}

// Reads the quoted form only, up to the next quote: for filename="b.png" it returns b.png. An
// unquoted value or a missing closing quote gives none.
std::optional<std::string> disposition_param(std::string_view line, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  const auto start = line.find(needle);
  if (start == std::string_view::npos) return std::nullopt;
  const auto value_start = start + needle.size();
  const auto end = line.find('"', value_start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(value_start, end - value_start));
}

// Tries the usual names in a fixed order, then every field. A usual field holding ordinary text
// does not stop the search, so "text" set to "hi" beside "image" set to a data URL still finds the
// image. The value comes back trimmed.
std::optional<std::pair<std::string, std::string>> find_data_url_field(const FormFields& fields) {
  for (const std::string_view key : {"dataUrl", "data_url", "data", "image", "file", "content", "text", "message"}) {
    if (const auto* value = field(fields, key)) {
      const std::string_view trimmed = core::trim_unicode(*value);
      if (trimmed.size() >= 5 && trimmed.starts_with("data:")) return std::pair(std::string(key), std::string(trimmed));
    }
  }
  for (const auto& [key, value] : fields) {
    const std::string_view trimmed = core::trim_unicode(value);
    if (trimmed.starts_with("data:")) return std::pair(key, std::string(trimmed));
  }
  return std::nullopt;
}

// Unlike first_present, passes over blank strings and goes on to the next key. Numbers and
// booleans become their JSON text, so 42 gives "42"; null, arrays and objects are skipped. A
// string is returned untrimmed.
std::optional<std::string> first_text_field(const core::Json& object, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) continue;
    if (found->is_string()) {
      const auto& text = found->get_ref<const std::string&>();
      if (!core::trim_unicode(text).empty()) return text;
    } else if (found->is_boolean() || found->is_number()) {
      return core::write_json(*found);
    }
  }
  return std::nullopt;
}

PhoneOutcome handle_mobile_query(const shell::AppHandle& app, const FormFields& query) {
  const auto value = first_present(query, {"text", "content", "message"});
  // A request without text is answered as a plain connection check and sends no event.
  if (!value || core::trim_unicode(*value).empty()) return std::string("connected");
  if (core::trim_unicode(*value).starts_with("data:")) {
    if (auto saved = save_mobile_data_url(app, *value, first_present(query, {"name", "filename"})); !saved) {
      return core::fail(std::move(saved.error()));
    }
    return std::string("file received");
  }
  VELMORA_TRY(emit_mobile_text(app, *value));
  return std::string("text received");
}

// Saves file parts as they are met and collects the other named parts as fields. Returns the
// number of file parts, repeats included, or 1 when a field was used, or 0 when nothing was
// usable. If a later file fails, the error is returned although earlier files are already stored
// and announced.
core::Result<std::uint64_t> handle_mobile_multipart(const shell::AppHandle& app, std::string_view content_type,
                                                    std::string_view body) {
  std::optional<std::string> boundary;
  std::size_t start = 0;
  while (start <= content_type.size() && !boundary) {
    // The last piece has no ';', so find gives npos and min turns it into the full size; `start`
    // then lands one past the end and the loop stops.
    const std::size_t end = std::min(content_type.find(';', start), content_type.size());
    const std::string_view piece = core::trim_unicode(content_type.substr(start, end - start));
    start = end + 1;
    if (piece.size() > 8 && piece.starts_with("boundary=")) {
      std::string_view value = piece.substr(9);
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      boundary = std::string(value);
    }
  }
  if (!boundary) return core::fail("missing multipart boundary");
  const std::string delimiter = "--" + *boundary;

  std::uint64_t count = 0;
  FormFields fields;
  std::size_t position = 0;
  while (true) {
    const auto found = body.find(delimiter, position);
    if (found == std::string_view::npos) break;
    std::size_t part_start = found + delimiter.size();
    // The delimiter followed by "--" closes the form, and whatever comes after it is ignored.
    if (body.substr(part_start, 2) == "--") break;
    if (body.substr(part_start, 2) == "\r\n") part_start += 2;
    const auto next = body.find(delimiter, part_start);
    const std::size_t part_end = next == std::string_view::npos ? body.size() : next;
    // Stops at the next delimiter, not behind it, because that one opens the following part. Set
    // before the `continue` lines below, so a skipped part still moves the scan forward.
    position = part_end;
    std::string_view part = body.substr(part_start, part_end - part_start);
    if (part.size() < 2) continue;
    // This line break belongs to the delimiter that follows; left in place it would add two bytes
    // to each file. Only one pair is removed, so a file's own final line break survives.
    if (part.ends_with("\r\n")) part.remove_suffix(2);
    if (part.size() < 4) continue;
    const auto head_end = part.find("\r\n\r\n");
    if (head_end == std::string_view::npos) continue;
    // Only the headers are repaired to UTF-8. The content stays raw, as repair would alter the
    // bytes of a binary file.
    const std::string head = core::utf8_lossy(part.substr(0, head_end));
    const std::string_view content = part.substr(head_end + 4);

    std::optional<std::string> disposition;
    std::string part_type;
    bool have_type = false;
    std::size_t line_start = 0;
    while (line_start <= head.size()) {
      std::size_t line_end = std::min(head.find('\n', line_start), head.size());
      std::string_view line(head.data() + line_start, line_end - line_start);
      line_start = line_end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::string lowered = core::ascii_lower(line);
      // Matched in lower case but kept as received, so file names keep their capitals. The first
      // header of each sort wins.
      if (!disposition && lowered.starts_with("content-disposition:")) disposition = std::string(line);
      if (!have_type && lowered.starts_with("content-type:")) {
        have_type = true;
        part_type = std::string(core::trim_unicode(line.substr(line.find(':') + 1)));
      }
      if (line_end == head.size()) break;
    }
    const auto field_name = disposition ? disposition_param(*disposition, "name") : std::nullopt;
    const auto file_name = disposition ? disposition_param(*disposition, "filename") : std::nullopt;
    // Browsers send an empty filename when no file was chosen; such a part is handled as an
    // ordinary field.
    if (file_name && !file_name->empty()) {
      VELMORA_TRY(save_mobile_file(app, mobile_item_kind(part_type, *file_name), *file_name, content));
      ++count;
    } else if (field_name && !field_name->empty()) {
      // A later field of the same name replaces the earlier one.
      fields.insert_or_assign(*field_name, std::string(core::trim_unicode(core::utf8_lossy(content))));
    }
  }
  // Once a file was accepted the collected fields are not used, so a caption sent beside a photo
  // produces no text event.
  if (count > 0) return count;
  if (const auto data_url = find_data_url_field(fields)) {
    if (auto saved = save_mobile_data_url(app, field(fields, data_url->first) ? *field(fields, data_url->first) : "",
                                          first_present(fields, {"name", "filename", "fileName"}));
        !saved) {
      return core::fail(std::move(saved.error()));
    }
    return 1;
  }
  if (const auto text = first_present(fields, {"text", "content", "message"}); text && !core::trim_unicode(*text).empty()) {
    VELMORA_TRY(emit_mobile_text(app, *text));
    return 1;
  }
  return 0;
}

// Handles one object, or each element of an array or of an "items" list by calling itself, and
// returns the number handled. The first failing element ends the batch, with the elements before
// it already delivered. Within an object the order is data URL, base64, link, then text.
core::Result<std::uint64_t> handle_mobile_json(const shell::AppHandle& app, const core::Json& value) {
  const auto handle_array = [&](const core::Json& array) -> core::Result<std::uint64_t> {
    std::uint64_t total = 0;
    for (const auto& element : array) {
      auto handled = handle_mobile_json(app, element);
      if (!handled) return handled;
      total += *handled;
    }
    return total;
  };
  if (value.is_array()) return handle_array(value);
  if (!value.is_object()) return core::fail("json body must be object or array");
  // With an "items" array the object's other fields are ignored; if "items" is not an array, the
  // object is read as a single item.
  if (const auto items = value.find("items"); items != value.end() && items->is_array()) return handle_array(*items);

  const auto text = first_text_field(value, {"text", "content", "message"});
  const auto link = first_text_field(value, {"url", "imageUrl", "image_url", "fileUrl", "file_url"});
  std::string name = first_text_field(value, {"name", "filename", "fileName", "title"}).value_or(std::string(kUnnamedMobileItem));
  const auto type = first_text_field(value, {"type", "kind"});
  const auto mime = first_text_field(value, {"mime", "mimeType", "contentType"});
  const auto data_url = first_text_field(value, {"dataUrl", "data_url", "data"});
  const auto base64 = first_text_field(value, {"base64", "base64Data", "fileBase64"});

  // A "data" value without the data: prefix is not an error: the forms below are tried instead, so
  // {"data":"x","text":"hi"} sends the text.
  if (data_url && data_url->starts_with("data:")) {
    auto decoded = storage::decode_data_url(*data_url);
    VELMORA_TRY(decoded);
    // What the sender states outranks what is derived. The order matters: the default name needs
    // the MIME type for its extension, and a guessed kind needs the final name.
    const std::string effective_mime = mime ? *mime : decoded->mime;
    if (name == kUnnamedMobileItem) name = default_mobile_file_name(effective_mime, now_millis(app));
    const std::string kind = type ? normalize_item_type(*type) : mobile_item_kind(effective_mime, name);
    VELMORA_TRY(save_mobile_file(app, kind, name, bytes_view(decoded->bytes)));
    return 1;
  }
  // Bare base64 carries no type of its own. Without "mime", "type" and a name, the item is stored
  // with a ".bin" name as kind "file".
  if (base64) {
    auto decoded = storage::decode_strict_base64(core::trim_unicode(*base64));
    VELMORA_TRY(decoded);
    const std::string item_mime = mime.value_or("");
    if (name == kUnnamedMobileItem) name = default_mobile_file_name(item_mime, now_millis(app));
    const std::string kind = type ? normalize_item_type(*type) : mobile_item_kind(item_mime, name);
    VELMORA_TRY(save_mobile_file(app, kind, name, bytes_view(*decoded)));
    return 1;
  }
  if (!link) {
    if (!text) return core::fail("unsupported json payload");
    // The text field may itself hold a data URL. `name` can still be the placeholder here, which
    // save_mobile_data_url replaces.
    const auto sent = core::trim_unicode(*text).starts_with("data:") ? save_mobile_data_url(app, *text, name)
                                                                      : emit_mobile_text(app, *text);
    VELMORA_TRY(sent);
    return 1;
  }
  std::string kind = type ? normalize_item_type(*type) : mobile_item_kind(mime.value_or(""), name);
  // Applies to a stated type as well: "link" normalises to "file", and an address that looks like
  // an image then makes it "image".
  if (kind == "file" && storage::is_probable_image_url(*link)) kind = "image";
  const std::string signature = mobile_link_signature(core::trim_unicode(*link));
  if (is_new_mobile_signature(signature, app.clock().now_unix_millis())) {
    // Path and url both hold the remote address, since nothing is stored for a link. The content
    // is the accompanying text if there is one, else the name.
    core::Json payload = {{"type", kind},   {"content", text.value_or(name)}, {"name", name},
                          {"path", *link},  {"url", *link},                   {"mobileSignature", signature},
                          {"isQuickAccess", true}};
    VELMORA_TRY(emit_item(app, std::move(payload)));
  }
  // A repeat counts as handled too, although no event was sent.
  return 1;
}

// Chooses by Content-Type and falls through when a form holds no known field or a text body is
// blank; a non-empty body is then stored as a file. Header names in `headers` must be lower case,
// as they are looked up that way.
PhoneOutcome handle_mobile_body(const shell::AppHandle& app, const std::map<std::string, std::string>& headers,
                                const FormFields& query, std::string_view body) {
  const auto content_type_header = headers.find("content-type");
  const bool has_content_type = content_type_header != headers.end();
  const std::string content_type = has_content_type ? core::ascii_lower(content_type_header->second) : std::string();
  const auto items_received = [](std::uint64_t count) { return std::to_string(count) + " item(s) received"; };

  if (content_type.find("multipart/form-data") != std::string::npos) {
    // Passes the header in its original case, because the boundary has to match the body exactly.
    // The iterator is valid here: without the header `content_type` is empty and cannot match.
    auto count = handle_mobile_multipart(app, content_type_header->second, body);
    VELMORA_TRY(count);
    return items_received(*count);
  }
  if (content_type.find("application/json") != std::string::npos) {
    auto parsed = core::parse_json(body);
    VELMORA_TRY(parsed);
    auto count = handle_mobile_json(app, *parsed);
    VELMORA_TRY(count);
    return items_received(*count);
  }
  if (content_type.find("application/x-www-form-urlencoded") != std::string::npos) {
    const FormFields fields = parse_form_fields(core::utf8_lossy(body));
    if (const auto data_url = find_data_url_field(fields)) {
      if (auto saved = save_mobile_data_url(app, data_url->second, first_present(fields, {"name", "filename", "fileName"}));
          !saved) {
        return core::fail(std::move(saved.error()));
      }
      return std::string("file received");
    }
    if (const auto text = first_present(fields, {"text", "content", "message"})) {
      VELMORA_TRY(emit_mobile_text(app, *text));
      return std::string("text received");
    }
  }
  const auto header = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = headers.find(std::string(name));
    return found == headers.end() ? std::nullopt : std::optional(found->second);
  };
  const auto file_name = [&]() -> std::optional<std::string> {
    // A name in the query wins over the x-file-name header.
    if (auto named = first_present(query, {"name", "filename"})) return named;
    return header("x-file-name");
  };
  // A body without any Content-Type is tried as text first; a data URL in it is still stored as a
  // file.
  if ((content_type.size() > 4 && content_type.starts_with("text/")) || !has_content_type) {
    const std::string text(core::trim_unicode(core::utf8_lossy(body)));
    if (!text.empty()) {
      if (text.starts_with("data:")) {
        VELMORA_TRY(save_mobile_data_url(app, text, file_name()));
        return std::string("file received");
      }
      VELMORA_TRY(emit_mobile_text(app, text));
      return std::string("text received");
    }
  }
  if (body.empty()) return core::fail("empty mobile request");
  // An unnamed "image/jpeg" body gets a "手机文件_" name ending in ".jpg" and is announced as an
  // image.
  const std::string name = file_name().value_or(default_mobile_file_name(content_type, now_millis(app)));
  VELMORA_TRY(save_mobile_file(app, mobile_item_kind(content_type, name), name, body));
  return std::string("file received");
}

}  // namespace velmora::net
