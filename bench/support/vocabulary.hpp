#pragma once
// A vocabulary of 4,096 made-up words (two or three syllables) for generated
// benchmark data, so that a word names about as many records as a real
// library's would.
#include <string>
#include <vector>

namespace velmora::bench {

inline const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* const syllables[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vel", "or", "qui", "ban", "dor", "pe",
                                     "zu", "lin", "mar", "tho"};
    std::vector<std::string> made;
    for (int i = 0; i < 4096; ++i) {
      std::string word = std::string(syllables[i % 16]) + syllables[(i / 16) % 16];
      if (i >= 256) word += syllables[(i / 256) % 16];
      made.push_back(word);
    }
    return made;
  }();
  return words;
}

}  // namespace velmora::bench
