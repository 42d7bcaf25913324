/*
 * Checks glob patterns in their two steps: compile either accepts a pattern or explains the
 * refusal, and matches then tests a whole text against the compiled form.
 */
#include "context/glob_pattern.hpp"

#include <gtest/gtest.h>

namespace velmora::context {
namespace {

// A match must use up the whole text, so "a*b*c" takes "a-b-b-c" but not "a-c-b", where "-b" is
// left after the last possible "c". "*" may stand for nothing, while "?" needs exactly one
// character. In a set, "!" and "^" both negate.
TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},       {"main", "Main", false},        {"main", "main2", false},
      {"main", "mai", false},       {"note_*", "note_9", true},     {"note_*", "note_", true},
      {"note_*", "note_123", true}, {"note_*", "note", false},      {"note_*", "Note_1", false},
      {"note_*", "xnote_1", false}, {"*", "", true},                {"*", "anything/at.all", true},
      {"", "", true},               {"", "a", false},               {"?", "a", true},
      {"?", "", false},             {"?", "ab", false},             {"a?c", "abc", true},
      {"a*b*c", "a-b-b-c", true},   {"a*b*c", "a-c-b", false},      {"*.html", ".html", true},
      {"*x", "xxxxxxxxxxxxxxxxxxxy", false},                        {"**", "x", true},
      {"[abc]", "b", true},         {"[abc]", "d", false},          {"[a-c]x", "cx", true},
      {"[!a-c]", "d", true},        {"[!a-c]", "b", false},         {"[^a]", "b", true},
      {"[]]", "]", true},           {"[*]", "*", true},             {"[*]", "x", false},
      // Slashes and leading dots are ordinary characters.
      {"a*", "a/b/c", true},        {"*", ".hidden", true},         {"?b", "/b", true},
      {"http://*", "http://example.com/a?b", true},                 {"http://*", "https://x", false},
  };
  for (const Case& c : cases) {
    const auto pattern = GlobPattern::compile(c.pattern);
    // Stops the test here, because the next line dereferences the compiled pattern.
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(GlobPattern, UnclosedSetIsRefused) {
  // A "]" directly after "[" is a member of the set, not its end. That is why "[]" is unclosed
  // while "[]]" above matches "]".
  for (const char* text : {"[abc", "note_[", "[]", "[!"}) {
    const auto pattern = GlobPattern::compile(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_EQ(pattern.error(), std::string("invalid glob pattern ") + text + ": unclosed [");
  }
}

}  // namespace
}  // namespace velmora::context
