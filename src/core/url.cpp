/*
 * Turns text into a Url with a state machine and writes a Url back as text. parse_url trims the
 * input and hands it to Parser::run, which walks `pointer` over the bytes and collects them in
 * `buffer` until a delimiter shows what they were. They then move, parsed or percent-encoded, into
 * `url` or `segments`; hosts go through parse_host. A state that meets a byte belonging to the
 * next state steps `pointer` back, so the byte is read again there. The segments become url.path
 * only after the last state, unless the path is opaque.
 */
#include "core/url.hpp"

#include <vector>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "core/url_host.hpp"

namespace velmora::core {
namespace {

// Outside 0 to 255, the range of a byte as c() returns it, so no input byte can pass for the end.
constexpr int kEof = -1;

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
  special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash, file_host,
  path_start, path, opaque_path, query, fragment
};

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}


// Takes "C|" as well as "C:". The path state rewrites the first form to the second, and the check
// below accepts only that one.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter must stand alone as a segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// An escaped dot counts as a dot, so "/a/%2e%2E/b" resolves to "/b" just as "/a/../b" does.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
         equals_ignore_ascii_case(s, "%2e%2e");
}

// Removes leading and trailing C0 controls and spaces, and every tab and
// line break inside.
std::string preprocess(std::string_view input) {
  // The bytes are compared as unsigned. As signed chars, UTF-8 bytes at either end would be
  // negative, fall below 0x20 and be cut off.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  return out;
}

// The path as a list of segments while parsing; joined at the end.
struct Parser {
  std::string input;
  // May be null. The relative states use it unchecked, because they are entered only after a test
  // that it is set; the file states test it themselves.
  const Url* base;
  Url url;
  // An empty last segment stands for a trailing slash: {"a", ""} becomes "/a/".
  std::vector<std::string> segments;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Unsigned, so a step back from 0 wraps to the largest value and the loop's increment brings it
  // to 0 again. The end test in run() has to exclude that value.
  std::size_t pointer = 0;

  int c() const { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : kEof; }
  std::string_view remaining() const {
    return pointer + 1 <= input.size() ? std::string_view(input).substr(pointer + 1) : std::string_view{};
  }
  bool special() const { return is_special_scheme(url.scheme); }

  void shorten_path() {
    if (url.scheme == "file" && segments.size() == 1 && is_normalized_drive_letter(segments[0])) return;
    if (!segments.empty()) segments.pop_back();
  }

  // The inverse of the joining at the end of run(): "/a/b" gives {"a", "b"}, "/" gives one empty
  // segment, and an empty path gives none.
  void copy_base_path() {
    segments.clear();
    if (base->opaque_path) return;
    std::string_view p = base->path;
    if (p.empty()) return;
    p.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
      auto slash = p.find('/', start);
      segments.emplace_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }

  // The numeric addresses are copied along with the host text, so that both go on describing the
  // same host.
  void copy_base_authority() {
    url.username = base->username;
    url.password = base->password;
    url.host_kind = base->host_kind;
    url.host = base->host;
    url.ipv4 = base->ipv4;
    url.ipv6 = base->ipv6;
    url.port = base->port;
  }

  // "?" starts the query and "#" the fragment; true when `ch` did either.
  bool begin_query_or_fragment(int ch, State& state) {
    if (ch == '?') {
      url.query = "";
      state = State::query;
      return true;
    }
    if (ch == '#') {
      url.fragment = "";
      state = State::fragment;
      return true;
    }
    return false;
  }

  // Needs url.scheme to be set already, since special() decides how the text is read. On failure
  // `url` keeps its old host.
  bool set_host(std::string_view text) {
    auto host = parse_host(text, special());
    if (!host) return false;
    url.host_kind = host->kind;
    url.host = std::move(host->text);
    url.ipv4 = host->ipv4;
    url.ipv6 = host->ipv6;
    return true;
  }

  Result<Url> run();
};

// Each round handles one byte, or kEof at the end. `--pointer` cancels the loop's increment, so
// the next state sees the same byte, kEof included; that is how an input ending in the host still
// passes through the path states.
Result<Url> Parser::run() {
  State state = State::scheme_start;
  for (;; ++pointer) {
    const int ch = c();
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(ch)) {
          buffer += static_cast<char>(ascii_lower(static_cast<char>(ch)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --pointer;
        }
        break;
      case State::scheme:
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer += static_cast<char>(ascii_lower(static_cast<char>(ch)));
        } else if (ch == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special() && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (remaining().starts_with("/")) {
            state = State::path_or_authority;
            // Skips the slash that was just looked at; the loop's own increment passes the ":".
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // No ":" followed, so what looked like a scheme is relative text. The whole input is
          // read again from its first byte.
          buffer.clear();
          state = State::no_scheme;
          pointer = static_cast<std::size_t>(-1);
        }
        break;
      case State::no_scheme:
        // A relative reference needs a base, and a base with an opaque path has no segments to
        // resolve against, so it accepts nothing but a fragment.
        if (!base || (base->opaque_path && ch != '#')) return fail("invalid URL");
        if (base->opaque_path && ch == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;
      case State::special_relative_or_authority:
        if (ch == '/' && remaining().starts_with("/")) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;
      case State::path_or_authority:
        if (ch == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::relative:
        // Must come before special() is asked below, as that reads url.scheme.
        url.scheme = base->scheme;
        if (ch == '/') {
          state = State::relative_slash;
        } else if (special() && ch == '\\') {
          state = State::relative_slash;
        } else {
          copy_base_authority();
          copy_base_path();
          url.query = base->query;
          // How much of the base survives depends on the first byte. Against "/a/b?x", an empty
          // reference or "#f" keeps path and query, "?q" replaces the query, and "c" also drops
          // the last segment, giving "/a/c".
          if (!begin_query_or_fragment(ch, state) && ch != kEof) {
            url.query.reset();
            shorten_path();
            state = State::path;
            --pointer;
          }
        }
        break;
      case State::relative_slash:
        // A second slash starts a new authority. Otherwise the base's host is kept but its path is
        // not: `segments` is still empty, so the path starts at the root.
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (ch == '/') {
          state = State::authority;
        } else {
          copy_base_authority();
          state = State::path;
          --pointer;
        }
        break;
      case State::special_authority_slashes:
        if (ch == '/' && remaining().starts_with("/")) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (ch != '/' && ch != '\\') {
          state = State::authority;
          --pointer;
        }
        break;
      case State::authority:
        if (ch == '@') {
          // An earlier "@" turned out to be part of the credentials and is put back escaped:
          // "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char b : buffer) {
            // The first ":" separates name and password; later ones belong to the password. The
            // flag outlives this loop, so text before a further "@" is still added to the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            auto encoded = percent_encode(std::string_view(&b, 1), PercentEncodeSet::userinfo);
            (password_token_seen ? url.password : url.username) += encoded;
          }
          buffer.clear();
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("invalid URL");
          pointer -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(ch);
        }
        break;
      case State::host:
        // Inside brackets a colon belongs to the IPv6 address, so "[::1]:80" is split only at the
        // last one.
        if (ch == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("invalid URL");
          if (!set_host(buffer)) return fail("invalid URL");
          buffer.clear();
          state = State::port;
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          --pointer;
          if (special() && buffer.empty()) return fail("invalid URL");
          if (!set_host(buffer)) return fail("invalid URL");
          buffer.clear();
          state = State::path_start;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer += static_cast<char>(ch);
        }
        break;
      case State::port:
        if (is_ascii_digit(ch)) {
          buffer += static_cast<char>(ch);
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after every digit, so a long run of digits fails before `value` can
              // overflow.
              if (value > 65535) return fail("invalid URL");
            }
            if (default_port(url.scheme) == value) url.port.reset();
            else url.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return fail("invalid URL");
        }
        break;
      case State::file:
        // Set here as well because a relative reference against a file base arrives without a
        // scheme.
        url.scheme = "file";
        url.host_kind = UrlHostKind::empty;
        url.host.clear();
        if (ch == '/' || ch == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host_kind = base->host_kind;
          url.host = base->host;
          copy_base_path();
          url.query = base->query;
          if (!begin_query_or_fragment(ch, state) && ch != kEof) {
            url.query.reset();
            if (!starts_with_drive_letter(std::string_view(input).substr(pointer))) shorten_path();
            else segments.clear();
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::file_slash:
        if (ch == '/' || ch == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host_kind = base->host_kind;
            url.host = base->host;
            if (!starts_with_drive_letter(std::string_view(input).substr(pointer)) && !base->opaque_path) {
              std::string_view bp = base->path;
              if (bp.size() >= 3 && is_normalized_drive_letter(bp.substr(1, 2)) &&
                  (bp.size() == 3 || bp[3] == '/'))
                segments.emplace_back(bp.substr(1, 2));
            }
          }
          state = State::path;
          --pointer;
        }
        break;
      case State::file_host:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host_kind = UrlHostKind::empty;
            url.host.clear();
            state = State::path_start;
          } else {
            if (!set_host(buffer)) return fail("invalid URL");
            if (url.host == "localhost") {
              url.host.clear();
              url.host_kind = UrlHostKind::empty;
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(ch);
        }
        break;
      case State::path_start:
        if (special()) {
          state = State::path;
          if (ch != '/' && ch != '\\') --pointer;
        } else if (!begin_query_or_fragment(ch, state) && ch != kEof) {
          state = State::path;
          if (ch != '/') --pointer;
        }
        break;
      case State::path:
        if (ch == kEof || ch == '/' || (special() && ch == '\\') || ch == '?' || ch == '#') {
          bool slash = ch == '/' || (special() && ch == '\\');
          // A dot segment at the end leaves a trailing slash, hence the empty segment: "/a/b/.."
          // gives "/a/" and "/a/." gives "/a/". Followed by a slash it adds nothing, as the next
          // segment comes anyway.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) segments.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            segments.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Done only for the first segment, so that shorten_path() and later comparisons with a
            // base see one spelling of the drive.
            if (url.scheme == "file" && segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            segments.push_back(buffer);
          }
          buffer.clear();
          begin_query_or_fragment(ch, state);
        } else {
          char b = static_cast<char>(ch);
          buffer += percent_encode(std::string_view(&b, 1), PercentEncodeSet::path);
        }
        break;
      case State::opaque_path:
        // Bytes go straight into url.path; dots and slashes have no meaning here and `segments`
        // stays unused.
        if (!begin_query_or_fragment(ch, state) && ch != kEof) {
          char b = static_cast<char>(ch);
          url.path += percent_encode(std::string_view(&b, 1), PercentEncodeSet::c0_control);
        }
        break;
      case State::query:
        if (ch == '#' || ch == kEof) {
          // The set depends on the scheme, which is known by now. The query is collected raw and
          // encoded in one go when it ends.
          auto set = special() ? PercentEncodeSet::special_query : PercentEncodeSet::query;
          *url.query += percent_encode(buffer, set);
          buffer.clear();
          if (ch == '#') begin_query_or_fragment(ch, state);
        } else {
          buffer += static_cast<char>(ch);
        }
        break;
      case State::fragment:
        // Nothing but the end of input ends a fragment; a further "#" is part of it.
        if (ch != kEof) {
          char b = static_cast<char>(ch);
          *url.fragment += percent_encode(std::string_view(&b, 1), PercentEncodeSet::fragment);
        }
        break;
    }
    // A state that steps back re-reads; otherwise the end of input ends the run.
    if (pointer != static_cast<std::size_t>(-1) && pointer >= input.size()) break;
  }
  // Each segment brings its own leading slash, so no segments at all give an empty path. An opaque
  // path was written directly and must not be cleared.
  if (!url.opaque_path) {
    url.path.clear();
    for (const auto& segment : segments) url.path += '/' + segment;
  }
  // `url` is a member, not a local variable, so without the move it would be copied.
  return std::move(url);
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// "file" is special but has no port, so it gets none like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::host_for_connect() const {
  // The host text of an IPv6 address includes its brackets, which are its first and last
  // characters.
  if (host_kind == UrlHostKind::ipv6) return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::href() const {
  std::string out = scheme + ':';
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host;
    if (port) out += ':' + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[1] == '/') {
    // Without a host, a path such as "//x" right after the scheme would be read back as an
    // authority. The "/." prevents that and vanishes on parsing: "foo:/.//x" has the path "//x".
    out += "/.";
  }
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  // The initialisers follow the order of the members: input, base, url, segments, buffer. The
  // flags and `pointer` keep their defaults, so a new member must not be put in between.
  Parser parser{preprocess(input), base, {}, {}, {}};
  return parser.run();
}

}  // namespace velmora::core
