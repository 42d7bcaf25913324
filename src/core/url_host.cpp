/*
 * Decides what kind of host a text names and brings it into one canonical spelling. parse_host
 * sends bracketed text to the IPv6 parser and merely escapes the host of a non-special scheme.
 * Other hosts are percent-decoded, converted to ASCII and checked for forbidden bytes, and if the
 * last label is a number they must be an IPv4 address. This order matters, since decoding and
 * conversion can produce digits, dots or delimiters. Address texts are written from the parsed
 * numbers, not from the input, and a failure at any step gives none.
 */
#include "core/url_host.hpp"

#include <unicode/uidna.h>

#include <charconv>
#include <vector>

#include "core/hex.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"

namespace velmora::core {
namespace {

// "%" is absent, so escapes may stay in the host of a non-special scheme. Domains are checked
// after decoding, and the stricter test below forbids it there.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, octal with a leading "0", hexadecimal with "0x".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero, whereas an empty part was refused above.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Catches 8 and 9 in octal: "010" is 8, but "08" is no number.
    if (digit >= radix) return std::nullopt;
    // Saturate: any value this large fails the range checks anyway.
    if (value > (std::uint64_t{1} << 40)) continue;
    // With `value` at most 2^40 here, the result stays below 2^45 and cannot overflow. Skipped
    // digits have still been checked for validity.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back(). "a." gives "a" and an
// empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    // Only an empty host gets here; for others one trailing dot is ignored.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the others leave. "127.1" has two numbers, so the last may
  // be up to 2^24 - 1, and the result is 127.0.0.1. A single number has the limit 2^32, which
  // needs the 64-bit type.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}


// The standard's IPv6 parser, over the text between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  // The index of the piece after the "::", from which the pieces are later moved to the end; unset
  // while no "::" was seen.
  std::optional<int> compress;
  std::size_t p = 0;
  // Reading past the end gives NUL, which equals no character tested for, so the look-ahead needs
  // no length checks.
  auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  bool at_end = input.empty();
  (void)at_end;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    piece_index = 1;
    compress = 1;
  }
  while (p < input.size()) {
    if (piece_index == 8) return std::nullopt;
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The colon before this one was consumed with the previous piece, so this is the second of a
      // "::". The gap takes up one zero piece.
      ++piece_index;
      compress = piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && p < input.size() && hex_digit_value(input[p]) >= 0) {
      value = value * 0x10 + hex_digit_value(input[p]);
      ++p;
      ++length;
    }
    if (p < input.size() && input[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of a dotted IPv4 tail,
      // so they are read again. The tail fills two pieces and therefore cannot start after index
      // 6.
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < input.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (p >= input.size() || !is_ascii_digit(input[p])) return std::nullopt;
        while (p < input.size() && is_ascii_digit(input[p])) {
          int number = input[p] - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8.
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < input.size() && input[p] == ':') {
      ++p;
      // A single colon at the end fails. In "1::" the second colon is still to come, so that
      // passes.
      if (p >= input.size()) return std::nullopt;
    } else if (p < input.size()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2" leaves 1 at index 0 and 2
    // at index 2, with compress 2 and piece_index 3; the one swap exchanges indexes 7 and 2, and
    // the zeros end up in between.
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Plain ASCII names without an "xn--" label need only lower-casing and skip ICU. Existing "xn--"
// labels go through it to be validated.
bool needs_idna(std::string_view domain) {
  for (unsigned char c : domain)
    if (c >= 0x80) return true;
  for (auto label : split_dots(domain))
    if (starts_with_ignore_ascii_case(label, "xn--")) return true;
  return false;
}

// UTS #46 ToASCII with the standard's flags: non-transitional, CheckBidi and
// CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (!needs_idna(domain)) return ascii_lower(domain);
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, on first use, and kept for the life of the process. If that fails, every later
  // name that needs it gets none.
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (idna == nullptr) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  // ICU returns the length it needs, so the second try fits. Status and info must be reset first,
  // because ICU does nothing when handed a failed status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // These bits belong to the length and hyphen checks that are meant to be off; masking them out
  // leaves the other errors fatal.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // A name made up only of characters that the mapping drops, such as a soft hyphen, ends up
  // empty.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string serialize_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    // Starting from 1, this passes over a lone zero piece; the strict comparison keeps the earlier
    // of two equal runs.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already written its colon, so one more makes "::". At the start there
      // is no such piece and both are written here.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pieces[static_cast<std::size_t>(i)], 16);
    out.append(buffer, end);
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<ParsedHost> parse_host(std::string_view input, bool special) {
  ParsedHost host;
  if (!input.empty() && input.front() == '[') {
    // Also refuses a lone "[", so there are at least two characters and the length below cannot
    // wrap around.
    if (input.back() != ']') return std::nullopt;
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    host.kind = UrlHostKind::ipv6;
    host.ipv6 = *pieces;
    host.text = '[' + serialize_ipv6(*pieces) + ']';
    return host;
  }
  if (!special) {
    for (unsigned char c : input)
      if (is_forbidden_host_byte(c)) return std::nullopt;
    host.kind = input.empty() ? UrlHostKind::empty : UrlHostKind::opaque;
    host.text = percent_encode(input, PercentEncodeSet::c0_control);
    return host;
  }
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked after decoding, so that "a%2Fb", which has become "a/b", is refused.
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    // A host that ends in a number but is no address fails as a whole; it does not fall back to
    // being a domain.
    if (!address) return std::nullopt;
    host.kind = UrlHostKind::ipv4;
    host.ipv4 = *address;
    host.text = serialize_ipv4(*address);
    return host;
  }
  host.kind = UrlHostKind::domain;
  host.text = std::move(*ascii);
  return host;
}

}  // namespace velmora::core
