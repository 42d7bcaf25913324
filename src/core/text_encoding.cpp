/*
 * Turns bytes in a named encoding into UTF-8, or refuses them as a whole. It works in two steps: a
 * label is tidied and looked up in a map that yields the encoding's name, and that name then
 * selects a table entry, whose decoder does the work. Malformed input gives no result instead of
 * replacement characters. The table and the map are built on first use and kept for the life of
 * the process; the map holds pointers and views into the table, so the table must not change once
 * built.
 */
#include "core/text_encoding.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "core/utf8_encode.hpp"

namespace velmora::core {
namespace {

// How an encoding is decoded: UTF-8, the two encodings the standard defines
// by rule and ISO-8859-16 (which ICU does not carry) are done here, every
// other one by its ICU converter.
enum class Decoder { utf8, icu, replacement, user_defined, iso_8859_16 };

// ISO-8859-16 from 0xA0 on; below that, bytes are their own code points.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// One row of the table. `name` is what encoding_for_label returns and what decode_strict expects
// back. Rows may share a converter, as ISO-8859-8 and ISO-8859-8-I do, and still keep separate
// names. The views refer to string literals, so they stay valid for the life of the process.
struct Encoding {
  std::string_view name;
  Decoder decoder;
  const char* converter;  // the ICU converter, for Decoder::icu
  std::vector<std::string_view> labels;
};

// The standard's encodings with every label it lists for each. Where the
// standard defines an encoding by a wider table than its name suggests, the
// converter is that wider one: GBK decodes as gb18030, Big5 as Big5-HKSCS,
// Shift_JIS as windows-31j, EUC-KR as windows-949.
const std::vector<Encoding>& encodings() {
  // Labels must be written in lower case here: the lookup lowers the caller's label and then
  // compares exactly, so a label with a capital letter would never be found.
  static const std::vector<Encoding> table = {
      {"UTF-8", Decoder::utf8, nullptr,
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", Decoder::icu, "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", Decoder::icu, "iso-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", Decoder::icu, "iso-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", Decoder::icu, "iso-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", Decoder::icu, "iso-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", Decoder::icu, "iso-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", Decoder::icu, "iso-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", Decoder::icu, "iso-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", Decoder::icu, "iso-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", Decoder::icu, "iso-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", Decoder::icu, "iso-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", Decoder::icu, "iso-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", Decoder::icu, "iso-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", Decoder::iso_8859_16, nullptr, {"iso-8859-16"}},
      {"KOI8-R", Decoder::icu, "koi8-r", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", Decoder::icu, "koi8-u", {"koi8-ru", "koi8-u"}},
      {"macintosh", Decoder::icu, "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", Decoder::icu, "windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", Decoder::icu, "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", Decoder::icu, "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", Decoder::icu, "windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", Decoder::icu, "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", Decoder::icu, "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", Decoder::icu, "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", Decoder::icu, "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", Decoder::icu, "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", Decoder::icu, "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", Decoder::icu, "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", Decoder::icu, "gb18030",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", Decoder::icu, "gb18030", {"gb18030"}},
      {"Big5", Decoder::icu, "big5-hkscs", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", Decoder::icu, "euc-jp", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", Decoder::icu, "iso-2022-jp", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", Decoder::icu, "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", Decoder::icu, "windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
        "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", Decoder::replacement, nullptr,
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", Decoder::icu, "utf-16be", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", Decoder::icu, "utf-16le",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", Decoder::user_defined, nullptr, {"x-user-defined"}},
  };
  return table;
}

// Label -> encoding, built once.
const std::unordered_map<std::string_view, const Encoding*>& labels() {
  // The stored addresses stay valid because the table is a static const vector, which never
  // reallocates. emplace keeps the first entry for a label, so if two rows listed the same one,
  // the earlier row would win.
  static const auto map = [] {
    std::unordered_map<std::string_view, const Encoding*> by_label;
    for (const auto& encoding : encodings())
      for (auto label : encoding.labels) by_label.emplace(label, &encoding);
    return by_label;
  }();
  return map;
}

// Compares names exactly, case included: "UTF-8" is found, "utf-8" is not, because that is a
// label. Returns null for an unknown name.
const Encoding* find_encoding(std::string_view name) {
  for (const auto& encoding : encodings())
    if (encoding.name == name) return &encoding;
  return nullptr;
}


// Converts in two stages, from the encoding to UTF-16 by ICU and from there to UTF-8 by the loop
// below. An unavailable converter and malformed input both give nullopt, so the caller cannot tell
// them apart.
std::optional<std::string> decode_with_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  // The converter is closed on every return path through the deleter.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converter_name, &status), ucnv_close);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  // By default ICU puts a substitution character in place of bytes it cannot convert and reports
  // success. The stop callback turns them into an error status, which is what makes the decoding
  // strict.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // No encoding here yields two UTF-16 units per byte.
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  // Converts the whole input as one complete text, so a multi-byte sequence cut off at the end is
  // an error too. `length` leaves out the terminating NUL. Should the output not fit in `wide`,
  // the status is a failure and the text is refused, not shortened.
  int32_t length = ucnv_toUChars(converter.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  // Only an estimate, two bytes for each UTF-16 unit: ASCII needs one and most East Asian text
  // three, in which case the string grows.
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (int32_t i = 0; i < length; ++i) {
    char32_t c = wide[static_cast<std::size_t>(i)];
    // A high surrogate is joined with the unit after it, and the extra ++i keeps the low half from
    // being written again. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      char32_t low = wide[static_cast<std::size_t>(++i)];
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, c);
  }
  return out;
}

// A single-byte encoding given by `map` from byte to code point.
template <class Map>
std::string decode_bytes_by(std::string_view bytes, Map map) {
  std::string out;
  // Three bytes for each input byte is the most either map can need: their highest results, U+F7FF
  // and U+20AC, both take three bytes in UTF-8.
  out.reserve(bytes.size() * 3);
  for (char byte : bytes) append_utf8(out, map(static_cast<unsigned char>(byte)));
  return out;
}

// Bytes below 0x80 are ASCII; each byte from 0x80 is U+F780 plus its
// distance from 0x80 (the private-use block the standard sets aside).
char32_t user_defined_code_point(unsigned char b) { return b < 0x80 ? char32_t{b} : char32_t{0xF780u + (b - 0x80u)}; }

// The table starts at 0xA0, so 0xA4 reads entry 4, U+20AC (the euro sign), and 0xFF reads entry
// 95, the last one.
char32_t iso_8859_16_code_point(unsigned char b) { return b < 0xA0 ? char32_t{b} : char32_t{kIso8859_16High[b - 0xA0u]}; }

}  // namespace

// Only ASCII whitespace around the label is ignored, and only ASCII letters are lowered: " Latin1"
// followed by a line feed becomes "latin1" and gives "windows-1252". An empty or unknown label
// gives nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  const auto& map = labels();
  const std::string lowered = ascii_lower(label);
  auto found = map.find(lowered);
  if (found == map.end()) return std::nullopt;
  // The returned view refers to the table's string literal, not to `label` or `lowered`, so it
  // outlives both.
  return found->second->name;
}

// Takes an encoding's name as encoding_for_label returns it, not a label. nullopt means an unknown
// name or input that the encoding does not allow; empty input in a known encoding that is decoded
// here, without ICU, gives an empty string.
std::optional<std::string> decode_strict(std::string_view bytes, std::string_view encoding_name) {
  const Encoding* encoding = find_encoding(encoding_name);
  if (!encoding) return std::nullopt;
  switch (encoding->decoder) {
    case Decoder::utf8:
      // Valid input is copied byte for byte, so a leading byte order mark stays in the result as
      // U+FEFF.
      if (!is_valid_utf8(bytes)) return std::nullopt;
      return std::string(bytes);
    case Decoder::replacement:
      // This decoder has no mapping for any byte, so all input but the empty one is refused.
      if (!bytes.empty()) return std::nullopt;
      return std::string();
    case Decoder::user_defined:
      // This and the next case cannot refuse input, since every byte value has a code point: here
      // 0x41 stays "A", 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      return decode_bytes_by(bytes, user_defined_code_point);
    case Decoder::iso_8859_16:
      return decode_bytes_by(bytes, iso_8859_16_code_point);
    case Decoder::icu:
      return decode_with_icu(bytes, encoding->converter);
  }
  // Every enumerator returns inside the switch; this line covers a value outside the enum.
  return std::nullopt;
}

}  // namespace velmora::core
