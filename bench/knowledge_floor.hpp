#pragma once
// The floor of the knowledge search: the same answer computed the best
// plain way, with no code of the program. Each search reads each file's
// name and text once, validates and folds the text in one pass into a buffer
// kept between searches, finds each term with a vectorised first-and-last-
// byte filter, maps the hits to lines and scores only those lines (lines
// over 600 characters window by window, each window stepped on from the last
// and scored from the hits), keeping the best six.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::bench {

struct FloorMatch {
  std::string file_id;
  std::string excerpt;
  std::uint64_t line = 0;
  std::uint64_t score = 0;
};

struct FloorResult {
  std::vector<FloorMatch> matches;
  std::vector<std::string> unavailable;
};

class KnowledgeFloor {
 public:
  // `base` holds one folder per id with "metadata.json" and "text.utf8".
  FloorResult search(const std::filesystem::path& base, const std::vector<std::string>& ids, std::string_view query);

  struct Term {
    std::string text;
    std::uint64_t weight = 0;
    bool bounded = false;
  };
  // An occurrence, and whether the term's word bounds hold on each side in
  // the whole text (a window's own edges are bounds as well).
  struct Hit {
    std::size_t start;
    std::size_t term;
    bool left;
    bool right;
    friend bool operator<(const Hit& a, const Hit& b) { return a.start != b.start ? a.start < b.start : a.term < b.term; }
  };

 private:
  std::vector<char> text_buffer_;    // the file as read
  std::vector<char> folded_buffer_;  // its folded form
  std::vector<std::pair<std::size_t, std::size_t>> shifts_;  // (folded, original) past each length change
  std::vector<Hit> hits_;
  std::string scratch_;
};

}  // namespace velmora::bench
