/*
 * Finds the best six excerpts for a query in a list of stored files, in plain code with AVX2 for
 * the long scans. The query becomes weighted terms; each file is read, folded to lower case in a
 * second buffer, and searched for the terms there. The hits, sorted by place, are then scored line
 * by line, or window by window in long lines, while the excerpts are cut from the unfolded text
 * through a list of offset shifts. The buffers, hits and shifts are members reused from file to
 * file and call to call, so one object must not run two searches at once.
 */
#include "knowledge_floor.hpp"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unordered_map>

namespace velmora::bench {

namespace {

namespace fs = std::filesystem;
using Term = KnowledgeFloor::Term;
using Hit = KnowledgeFloor::Hit;

constexpr std::size_t kWindowChars = 600;
// Neighbouring windows share 600 - 344 = 256 characters, so a stretch of up to 257 characters lies
// whole in some window. The walk in search needs the step to be between half a window and a whole
// one, or its unsigned differences wrap.
constexpr std::size_t kWindowStep = 344;
// The limit holds for the whole search, not for each file.
constexpr std::size_t kLimit = 6;

[[noreturn]] void give_up(std::string_view what) {
  std::cerr << "knowledge floor: " << what << "\n";
  std::exit(1);
}

// ---- UTF-8 ----

// The scalar at p (strict UTF-8) and its length, or 0 when it is not one.
std::size_t decode(const unsigned char* p, std::size_t left, char32_t& c) {
  // Reads p[0] unchecked, so left must be at least 1; the later bytes are checked against left by
  // cont.
  const unsigned char b = p[0];
  if (b < 0x80) return c = b, 1;
  const auto cont = [&](std::size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    if (!cont(1)) return 0;
    c = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    c = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, which is below 0x800, so it is
    // no character.
    return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    c = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return c < 0x10000 || c > 0x10FFFF ? 0 : 4;
  }
  return 0;
}

// A stray continuation byte or a sequence cut short gives U+FFFD, which is neither a space nor
// alphanumeric here.
char32_t scalar_at(std::string_view s, std::size_t i) {
  char32_t c = 0xFFFD;
  decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, c);
  return c;
}

// A malformed byte counts as one, so loops that step by this length always advance.
std::size_t length_at(std::string_view s, std::size_t i) {
  char32_t c = 0;
  const std::size_t n = decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, c);
  return n == 0 ? 1 : n;
}

// Needs end > 0. It steps back over continuation bytes to the lead byte of the character that ends
// there.
char32_t scalar_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return scalar_at(s, start);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the same bytes; search relies on that to turn its data() into an
// offset of the file.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = length_at(s, 0);
    if (!is_space(scalar_at(s, 0))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The last character goes only if it decodes to exactly the remaining bytes, so a malformed
    // tail stays.
    if (start + length_at(s, start) != s.size() || !is_space(scalar_at(s, start))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// On text already checked to be UTF-8: a lead byte gives its character's length.
std::size_t offset_of_char(std::string_view s, std::size_t chars) {
  // Whether the n bytes at p are ASCII, n a multiple of 8.
  const auto ascii = [](const char* p, std::size_t n) {
    // A byte outside ASCII has its top bit set, so OR-ing the blocks and testing those bits once
    // answers for all of them.
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < n; k += 8) {
      std::uint64_t block;
      std::memcpy(&block, p + k, 8);
      any |= block;
    }
    return (any & 0x8080808080808080ULL) == 0;
  };
  std::size_t i = 0;
  while (chars > 0 && i < s.size()) {
    // 32 ASCII bytes are 32 characters, so the jump is exact; requiring chars >= 32 keeps it from
    // passing the wanted character.
    if (chars >= 32 && i + 32 <= s.size() && ascii(s.data() + i, 32)) {
      i += 32, chars -= 32;
    } else if (chars >= 8 && i + 8 <= s.size() && ascii(s.data() + i, 8)) {
      i += 8, chars -= 8;
    } else {
      const auto b = static_cast<unsigned char>(s[i]);
      i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      --chars;
    }
  }
  // A text with fewer characters than asked gives its size, which the window walk uses to notice
  // the end of a line.
  return std::min(i, s.size());
}

bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x323AF);
}

// ASCII is answered without calling ICU. Beyond it, letters come from the Alphabetic property and
// digits from the three number categories.
bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Ideographs are written without spaces between words, so they do not count as word characters and
// never block a bounded term beside them.
bool is_word(char32_t c) { return is_alnum(c) && !is_ideograph(c); }

// ---- Folding ----

void fold_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  if (c == 0x3000) c = 0x20;
  // Full-width forms become ASCII and are then lowered below: U+FF21 - 0xFEE0 = 0x41, 'A', which
  // ends as 'a'.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  // The lower case of U+0130 is two characters, i and a combining dot, which u_tolower cannot
  // return as one. Two bytes become three.
  if (c == 0x130) {
    out += "i\xCC\x87";
    return;
  }
  append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

// Clears out first, so s must not view into out.
void fold_short(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    fold_char(scalar_at(s, i), out);
    i += length_at(s, i);
  }
}

// The compares are signed: bytes from 0x80 up are negative, fall below 'A' and pass unchanged.
// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
__attribute__((target("avx2"))) inline __m256i lower_ascii_32(__m256i v) {
  const __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('A' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('Z' + 1), v));
  return _mm256_or_si256(v, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

// ---- Term finding ----

// Every start of `needle` in `hay`: candidates where its first and last bytes
// both match, 32 places at once, then the middle compared.
template <class F>
__attribute__((target("avx2"))) void find_each(std::string_view hay, std::string_view needle, F&& found) {
  const std::size_t n = hay.size();
  const std::size_t m = needle.size();
  if (m == 0 || m > n) return;
  const char* h = hay.data();
  std::size_t i = 0;
  // The block loop needs two bytes or more, because its compare takes m - 2 bytes, which would
  // wrap for a needle of one.
  if (m > 1) {
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[m - 1]);
    // The load for the last byte reaches i + m - 1 + 32, so this bound keeps both loads inside
    // hay.
    for (; i + m - 1 + 32 <= n; i += 32) {
      const __m256i a = _mm256_cmpeq_epi8(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)));
      const __m256i b = _mm256_cmpeq_epi8(last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1)));
      auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
      while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(h + at + 1, needle.data() + 1, m - 2) == 0) found(at);
        // Drops the lowest set bit, so the candidates of a block are reported in rising order,
        // overlapping ones included.
        mask &= mask - 1;
      }
    }
  }
  // Takes over at the first place the blocks did not cover, so none is reported twice; needles of
  // one byte are handled here entirely.
  for (; i + m <= n; ++i)
    if (h[i] == needle[0] && std::memcmp(h + i, needle.data(), m) == 0) found(i);
}

// An unbounded term passes anywhere. A bounded one needs the text's start or a non-word character
// before it: \"cat\" fails in \"concat\" but passes in \"the cat\".
bool left_bound(std::string_view folded, const Term& term, std::size_t start) {
  return !term.bounded || start == 0 || !is_word(scalar_before(folded, start));
}

bool right_bound(std::string_view folded, const Term& term, std::size_t start) {
  const std::size_t end = start + term.text.size();
  return !term.bounded || end >= folded.size() || !is_word(scalar_at(folded, end));
}

bool bounded_at(std::string_view folded, const Term& term, std::size_t start) {
  return left_bound(folded, term, start) && right_bound(folded, term, start);
}

// The weights of the distinct terms found in a short folded text.
std::uint64_t score_text(std::string_view folded, const std::vector<Term>& terms) {
  std::uint64_t score = 0;
  for (const Term& term : terms) {
    // An occurrence inside a longer word does not end the search; the next is tried from one byte
    // on. The first bounded one adds the weight, once per term.
    for (std::size_t at = folded.find(term.text); at != std::string_view::npos; at = folded.find(term.text, at + 1)) {
      if (!bounded_at(folded, term, at)) continue;
      score += term.weight;
      break;
    }
  }
  return score;
}

// ---- The query ----

constexpr std::array<std::string_view, 33> kStop = {
    "a",    "an",   "in",   "is",   "of",   "on",    "or",    "to",        "and",   "for",    "the",
    "from", "this", "what", "with", "show", "find",  "about", "where",     "please", "search", "summarize",
    "如何", "什么", "一下", "请问", "帮我", "根据",  "文件",  "内容",      "查找",  "总结",   "概述"};

// Keeps each term once: at maps its text to its index in terms, so entries must not be reordered
// or removed while adding.
struct TermList {
  std::vector<Term> terms;
  std::unordered_map<std::string, std::size_t> at;
  void add(std::string_view text, std::uint64_t weight, bool filter = true) {
    if (text.empty() || (filter && std::ranges::find(kStop, text) != kStop.end())) return;
    auto [it, fresh] = at.try_emplace(std::string(text), terms.size());
    if (!fresh) {
      // A repeated term keeps the larger weight; the weights are not added up.
      terms[it->second].weight = std::max(terms[it->second].weight, weight);
      return;
    }
    // A term is bounded only if it both starts and ends with a word character, so one that ends in
    // an ideograph may match in the middle of a run.
    const bool bounded = is_word(scalar_at(text, 0)) && is_word(scalar_before(text, text.size()));
    terms.push_back({std::string(text), weight, bounded});
  }
};

// Splits the folded query into runs of word characters and runs of ideographs. \"Revit 设计规范\"
// gives revit with 5 + 7 = 12, 设计规范 with 4 + 18 = 22, its pairs 设计, 计规 and 规范 with 3 each, and the
// whole query with 60.
std::vector<Term> terms_of(std::string_view query) {
  std::string folded;
  fold_short(trim(query), folded);
  TermList list;
  enum Kind { None, Word, Ideograph };
  Kind kind = None;
  std::size_t token_start = 0, token_chars = 0, words = 0;
  bool in_word = false;
  const auto end_token = [&](std::size_t at) {
    const std::string_view token = std::string_view(folded).substr(token_start, at - token_start);
    if (kind == Word) {
      list.add(token, std::min<std::size_t>(token_chars, 12) + 7);
    } else if (kind == Ideograph && token_chars <= 2) {
      list.add(token, 9);
    } else if (kind == Ideograph) {
      list.add(token, std::min<std::size_t>(token_chars, 20) + 18);
      // Takes each pair of neighbouring characters and stops when the first of the pair would be
      // the last character. Pairs that are stop words are dropped by add.
      for (std::size_t i = 0; i + length_at(token, i) < token.size(); i += length_at(token, i))
        list.add(token.substr(i, length_at(token, i) + length_at(token, i + length_at(token, i))), 3);
    }
    kind = None;
    token_chars = 0;
  };
  for (std::size_t i = 0; i < folded.size();) {
    const char32_t c = scalar_at(folded, i);
    const bool space = is_space(c);
    // Words are counted by white space alone, apart from the token kinds: a run of ideographs
    // without spaces is one word.
    if (!space && !in_word) ++words;
    in_word = !space;
    const Kind now = is_alnum(c) ? (is_ideograph(c) ? Ideograph : Word) : None;
    if (now != kind) {
      // The old token must be closed before kind and token_start change, since end_token reads
      // both.
      end_token(i);
      kind = now;
      token_start = i;
    }
    if (kind != None) ++token_chars;
    i += length_at(folded, i);
  }
  // The last token has no change of kind after it, so it is closed here.
  end_token(folded.size());
  // The whole query joins unfiltered, but only beside another term: \"what is this\" consists of
  // stop words and yields no terms at all.
  if (words >= 2 && !list.terms.empty()) list.add(folded, 60, false);
  // A member of a local is not moved implicitly, so the move avoids copying the terms.
  return std::move(list.terms);
}

// ---- Files ----

// The file read whole into `buffer`, at its first byte aligned to a cache
// line, as the page cache's pages are: the kernel's copy into a destination
// of another alignment within a line runs a third slower on some processors.
// The bytes start at `*data`.
bool read_whole(const fs::path& path, std::vector<char>& buffer, const char*& data, std::size_t& size) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  size = static_cast<std::size_t>(info.st_size);
  constexpr std::size_t kLine = 64;
  // The buffer only grows, and growing may move it, so start is worked out afterwards. Bytes
  // returned by an earlier read into the same buffer are no longer valid.
  if (buffer.size() < size + 1 + kLine) buffer.resize(size + 1 + kLine);
  // With data() at 16 past a line, (64 - 16) % 64 = 48 bytes are skipped; the outer remainder
  // makes it 0 when already aligned.
  char* const start = buffer.data() + (kLine - reinterpret_cast<std::uintptr_t>(buffer.data()) % kLine) % kLine;
  const std::size_t room = size + 1;  // one byte more tells a file grown since fstat
  std::size_t got = 0;
  // read may return fewer bytes than asked, so it repeats until the end, an error or a full room.
  while (got < room) {
    const ssize_t n = ::read(fd, start + got, room - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data = start;
  // Fails for a file that shrank or grew since fstat, as well as for a read error.
  return got == size;
}

// The "name" string of a metadata object.
bool name_of(std::string_view json, std::string& name) {
  // This is a text search, not a JSON parser: it takes the first quoted name key, at whatever
  // depth it stands.
  std::size_t at = json.find("\"name\"");
  if (at == std::string_view::npos) return false;
  // The 6 skips the key with its quotes. Without a colon the inner find gives npos, and so does
  // the outer one.
  at = json.find('"', json.find(':', at + 6));
  if (at == std::string_view::npos) return false;
  name.clear();
  for (++at; at < json.size(); ++at) {
    const char c = json[at];
    if (c == '"') return true;
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++at >= json.size()) return false;
    switch (json[at]) {
      case 'n': name += '\n'; break;
      case 't': name += '\t'; break;
      case 'r': name += '\r'; break;
      case 'b': name += '\b'; break;
      case 'f': name += '\f'; break;
      case 'u': {
        if (at + 4 >= json.size()) return false;
        char32_t c16 = static_cast<char32_t>(std::strtoul(std::string(json.substr(at + 1, 4)).c_str(), nullptr, 16));
        at += 4;
        // A high surrogate joins the escape after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        if (c16 >= 0xD800 && c16 <= 0xDBFF && json.substr(at + 1, 2) == "\\u") {
          const auto low = static_cast<char32_t>(std::strtoul(std::string(json.substr(at + 3, 4)).c_str(), nullptr, 16));
          c16 = 0x10000 + ((c16 - 0xD800) << 10) + (low - 0xDC00);
          at += 6;
        }
        append_utf8(name, c16);
        break;
      }
      // Escaped quotes, backslashes and slashes stand for themselves.
      default: name += json[at];
    }
  }
  return false;
}

}  // namespace

// Validates `text` and folds it into `folded_`, noting the shifts; false
// when it is not UTF-8. Returns the folded size through `size`.
__attribute__((target("avx2"))) static bool fold_file(std::string_view text, std::vector<char>& out, std::size_t& size,
                                                      std::vector<std::pair<std::size_t, std::size_t>>& shifts,
                                                      std::string& scratch) {
  shifts.clear();
  const std::size_t n = text.size();
  if (out.size() < n + n / 2 + 64) out.resize(n + n / 2 + 64);  // a character grows by half at most
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data();
  std::size_t i = 0;
  std::size_t w = 0;
  while (i < n) {
    if (i + 32 <= n) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      // 32 ASCII bytes fold to 32 bytes, so this path needs no shift entry.
      if (_mm256_movemask_epi8(v) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + w), lower_ascii_32(v));
        i += 32;
        w += 32;
        continue;
      }
    }
    const unsigned char b = in[i];
    if (b < 0x80) {
      o[w++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    // U+3001-U+9FFF: punctuation, kana and ideographs, without case.
    if (b >= 0xE3 && b <= 0xE9 && i + 2 < n + 0 && (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80 &&
        !(b == 0xE3 && in[i + 1] == 0x80 && in[i + 2] == 0x80)) {
      // These lead bytes allow no overlong forms or surrogates, so checking the two continuation
      // bytes validates the character. U+3000 is kept out because it folds to a one-byte space.
      o[w] = static_cast<char>(b);
      o[w + 1] = static_cast<char>(in[i + 1]);
      o[w + 2] = static_cast<char>(in[i + 2]);
      i += 3;
      w += 3;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = decode(in + i, n - i, c);
    if (length == 0) return false;
    scratch.clear();
    fold_char(c, scratch);
    std::memcpy(o + w, scratch.data(), scratch.size());
    i += length;
    w += scratch.size();
    // Records the folded and text offsets just past a character whose length changed. After a
    // leading U+0130 the pair is (3, 2): folded offset 3 is text offset 2.
    if (scratch.size() != length) shifts.emplace_back(w, i);
  }
  size = w;
  return true;
}

FloorResult KnowledgeFloor::search(const fs::path& base, const std::vector<std::string>& ids, std::string_view query) {
  // Must come before the AVX2 functions run, since a processor without them would fault on their
  // instructions.
  if (!__builtin_cpu_supports("avx2")) give_up("needs AVX2");
  const std::vector<Term> terms = terms_of(query);
  FloorResult result;
  std::vector<FloorMatch>& kept = result.matches;
  const auto offer = [&](FloorMatch match) {
    // Keeps the matches in falling score. upper_bound puts an equal score after those present, so
    // the earlier file or line wins a tie.
    const auto place = std::ranges::upper_bound(kept, match.score, std::greater<>{}, &FloorMatch::score);
    if (static_cast<std::size_t>(place - kept.begin()) >= kLimit) return;
    kept.insert(place, std::move(match));
    if (kept.size() > kLimit) kept.pop_back();
  };
  std::vector<char>& text_buffer = text_buffer_;
  std::vector<char>& folded_buffer = folded_buffer_;
  std::string name;
  std::vector<bool> seen(terms.size());
  for (const std::string& id : ids) {
    const fs::path folder = base / id;
    std::size_t size = 0;
    const char* data = nullptr;
    if (!read_whole(folder / "metadata.json", text_buffer, data, size) || !name_of(std::string_view(data, size), name)) {
      result.unavailable.push_back(id);
      continue;
    }
    std::size_t folded_size = 0;
    // This read overwrites the metadata in the same buffer; name is already a copy. Text that is
    // missing, not UTF-8 or blank makes the file unavailable.
    if (!read_whole(folder / "text.utf8", text_buffer, data, size) ||
        !fold_file(std::string_view(data, size), folded_buffer, folded_size, shifts_, scratch_) ||
        trim(std::string_view(data, size)).empty()) {
      result.unavailable.push_back(id);
      continue;
    }
    const std::string_view text(data, size);
    const std::string_view folded(folded_buffer.data(), folded_size);

    // Drops the extension only: \"plan.v2.md\" is scored as \"plan.v2\", and a name whose only dot
    // comes first stays whole.
    const std::size_t dot = name.rfind('.');
    fold_short(dot == std::string::npos || dot == 0 ? std::string_view(name) : std::string_view(name).substr(0, dot),
               scratch_);
    const std::uint64_t name_score = score_text(scratch_, terms);
    // Each matching line gets 32 to 40 on top: a name score of 12 adds 8, so a line scoring 22
    // ends at 62.
    const std::uint64_t bonus = 32 + std::min<std::uint64_t>(name_score, 8);

    hits_.clear();
    for (std::size_t t = 0; t < terms.size(); ++t)
      find_each(folded, terms[t].text, [&](std::size_t at) {
        hits_.push_back({at, t, left_bound(folded, terms[t], at), right_bound(folded, terms[t], at)});
      });
    // The line and window loops below stop at the first hit past their range, so they need the
    // hits ordered by start.
    std::sort(hits_.begin(), hits_.end());
    // The weights of the distinct terms of the hits from `h` on that lie in
    // folded[lo, hi), each bound holding or being the range's edge.
    const auto score_hits = [&](std::size_t h, std::size_t lo, std::size_t hi) {
      std::fill(seen.begin(), seen.end(), false);
      std::uint64_t score = 0;
      for (; h < hits_.size() && hits_[h].start < hi; ++h) {
        const Hit& hit = hits_[h];
        const std::size_t end = hit.start + terms[hit.term].text.size();
        if (hit.start < lo || end > hi || seen[hit.term]) continue;
        // The range's edge counts as a bound, as if the range were a text of its own: a window
        // that begins inside \"concat\" at \"cat\" counts \"cat\".
        if (!(hit.left || hit.start == lo) || !(hit.right || end == hi)) continue;
        seen[hit.term] = true;
        score += terms[hit.term].weight;
      }
      return score;
    };
    // An offset of the text on a character bound to the folded one's.
    const auto folded_at = [&](std::size_t o) {
      // Uses the last shift at or before o. With the pair (3, 2), text offset 5 becomes 5 - 2 + 3
      // = 6.
      const auto past = std::upper_bound(shifts_.begin(), shifts_.end(), o,
                                         [](std::size_t x, const auto& shift) { return x < shift.second; });
      return past == shifts_.begin() ? o : o - (past - 1)->second + (past - 1)->first;
    };

    // Folded offsets back to the text's, for offsets that do not decrease.
    std::size_t next_shift = 0;
    // next_shift only moves forward, so all lines together pass over the shifts once; a smaller
    // offset after a larger one would be mapped wrongly.
    const auto original = [&](std::size_t f) {
      while (next_shift < shifts_.size() && shifts_[next_shift].first <= f) ++next_shift;
      return next_shift == 0 ? f : f - shifts_[next_shift - 1].first + shifts_[next_shift - 1].second;
    };
    bool matched = false;
    std::uint64_t line = 0;
    std::size_t next_hit = 0;
    for (std::size_t at = 0; at < folded.size();) {
      const std::size_t start = at;
      const void* feed = std::memchr(folded.data() + at, '\n', folded.size() - at);
      const std::size_t end = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - folded.data()) : folded.size();
      at = end + 1;
      ++line;
      // The hits from first_hit up to next_hit start in this line; the next line continues from
      // there.
      const std::size_t first_hit = next_hit;
      while (next_hit < hits_.size() && hits_[next_hit].start < end) ++next_hit;
      const std::size_t from = original(start);
      const std::size_t to = original(end);
      if (next_hit == first_hit) continue;  // scores 0 in every window
      const std::string_view trimmed = trim(text.substr(from, to - from));
      if (trimmed.empty()) continue;
      std::uint64_t score = 0;
      std::string_view excerpt = trimmed;
      // Window k covers characters [344k, 344k + 600) of the trimmed line; the
      // line is walked once: each bound from the bound before it.
      const auto walk = [&](std::size_t from_byte, std::size_t chars) {
        return from_byte + offset_of_char(trimmed.substr(from_byte), chars);
      };
      // A character takes at least one byte, so a line of 600 bytes or fewer skips the walk;
      // otherwise only more than 600 characters lead to windows.
      if (trimmed.size() > kWindowChars && walk(0, kWindowChars) < trimmed.size()) {
        std::size_t lo_byte = 0;
        std::size_t next_byte = walk(0, kWindowStep);
        std::size_t hi_byte = walk(next_byte, kWindowChars - kWindowStep);
        std::size_t h = first_hit;
        while (true) {
          const std::string_view window = trim(trimmed.substr(lo_byte, hi_byte - lo_byte));
          if (!window.empty()) {
            // Trimming can move the window's edges, so its bounds are mapped to folded offsets
            // afterwards. They never move back, so hits before lo are dropped for good.
            const std::size_t lo = folded_at(static_cast<std::size_t>(window.data() - text.data()));
            const std::size_t hi = folded_at(static_cast<std::size_t>(window.data() + window.size() - text.data()));
            while (h < next_hit && hits_[h].start < lo) ++h;
            const std::uint64_t s = score_hits(h, lo, hi);
            // Only a higher score replaces the excerpt, so the first of equal windows is kept.
            if (s > score) score = s, excerpt = window;
          }
          // The window that reaches the end is the last: 700 characters give [0, 600) and [344,
          // 700), and no third.
          if (hi_byte == trimmed.size()) break;
          lo_byte = next_byte;
          // The start after next lies 2 * 344 - 600 = 88 characters past the current end: after
          // [0, 600) comes 344, then 600 + 88 = 688.
          next_byte = walk(hi_byte, 2 * kWindowStep - kWindowChars);
          hi_byte = walk(next_byte, kWindowChars - kWindowStep);
        }
      } else {
        const std::string_view folded_line = trim(folded.substr(start, end - start));
        const auto lo = static_cast<std::size_t>(folded_line.data() - folded.data());
        score = score_hits(first_hit, lo, lo + folded_line.size());
      }
      if (score == 0) continue;
      matched = true;
      // With six matches kept, an equal score could not enter, so the excerpt is not even copied.
      if (kept.size() < kLimit || score + bonus > kept.back().score)
        offer({id, std::string(excerpt), line, score + bonus});
    }
    // A file matched by name alone scores at most 24, below any matching line, which has at least
    // 32 + 3.
    if (!matched && name_score > 0) {
      // The first line that is not blank.
      std::uint64_t number = 1;
      for (std::size_t at = 0; at < text.size(); ++number) {
        const std::size_t feed = text.find('\n', at);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        const std::string_view trimmed = trim(text.substr(at, end - at));
        at = end + 1;
        if (trimmed.empty()) continue;
        // Cutting at 600 characters can leave white space at the end, hence the second trim.
        offer({id, std::string(trim(trimmed.substr(0, offset_of_char(trimmed, kWindowChars)))), number,
               std::min<std::uint64_t>(name_score, 24)});
        break;
      }
    }
  }
  return result;
}

}  // namespace velmora::bench
