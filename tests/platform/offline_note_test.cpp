// What a child's owner adds to its output about the network: the offline
// note in words, and for each loopback connection the output reports
// refused, whether it was one of the program's own listeners or a service
// not given to the child.
#include <gtest/gtest.h>

#include <string>

#include "platform/offline_note.hpp"

namespace velmora::platform {
namespace {

TEST(OfflineNote, SaysWhatIsMissingAndWhatToDo) {
  const std::string note = offline_note_text("pasta: External interface not usable");
  EXPECT_NE(note.find("External interface not usable"), std::string::npos) << note;
  EXPECT_NE(note.find("请连接网络后重试"), std::string::npos) << note;
}

TEST(OfflineNote, ARefusedLoopbackConnectionIsExplainedByWhoseItIs) {
  KeptFromChildren kept;
  kept.keep_port(7000);
  const std::string not_given = "没有转发给沙箱中的程序";
  const std::string own = "是 Velmora 自身的服务";
  const struct {
    std::string output;
    std::vector<std::pair<std::string, std::string>> said;  // address, which text
  } cases[] = {
      {"npm ERR! connect ECONNREFUSED 127.0.0.1:4873", {{"127.0.0.1:4873", not_given}}},
      {"curl: (7) Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server",
       {{"127.0.0.1:3000", not_given}}},
      {"fatal: unable to access 'http://127.0.0.1:3001/x.git/': Failed to connect to 127.0.0.1 port 3001: "
       "Connection refused",
       {{"127.0.0.1:3001", not_given}}},
      {"Error: connect EACCES 127.0.0.1:7000", {{"127.0.0.1:7000", own}}},
      {"connect ECONNREFUSED 127.0.0.1:1 127.0.0.1:2 127.0.0.1:1 127.0.0.1:3 127.0.0.1:4",
       {{"127.0.0.1:1", not_given}, {"127.0.0.1:2", not_given}, {"127.0.0.1:3", not_given}}},
      {"Connection refused", {}},
      {"listening on 127.0.0.1:8080", {}},
      {"connect ECONNREFUSED 10.0.0.1:80", {}},
  };
  for (const auto& row : cases) {
    const auto note = refused_service_note(row.output, kept);
    if (row.said.empty()) {
      EXPECT_FALSE(note.has_value()) << row.output << ": " << note.value_or("");
      continue;
    }
    ASSERT_TRUE(note.has_value()) << row.output;
    std::size_t lines = 1;
    for (const char c : *note) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, row.said.size()) << *note;
    for (const auto& [address, text] : row.said) {
      const auto at = note->find(address);
      ASSERT_NE(at, std::string::npos) << row.output << ": " << *note;
      const auto line_end = note->find('\n', at);
      EXPECT_NE(note->substr(at, line_end == std::string::npos ? std::string::npos : line_end - at).find(text),
                std::string::npos)
          << *note;
    }
  }
}

}  // namespace
}  // namespace velmora::platform
