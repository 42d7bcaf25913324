#pragma once
// An application with the attachment commands, a fresh data folder with
// `library.db`, and the windows "main" and "note_1"; short ways to record an
// attachment of a user message and to send upload chunks as pages do.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::attachments::testing {

class AttachmentTest : public ::testing::Test {
 protected:
  AttachmentTest();

  const std::filesystem::path& data_dir() const { return data_.path(); }
  // The local data folder the app's environment names ($XDG_STATE_HOME/<identifier>).
  std::filesystem::path local_dir();
  // The resource folder of the app; its "h" is the harness runtime.
  std::filesystem::path resource_dir() const { return work_.path() / "resources"; }
  // A harness runtime whose Node.js is `node` (a link to it or a script) and
  // whose office script is the shipped one.
  void install_harness_runtime(const std::filesystem::path& node);
  std::filesystem::path work_file(const std::string& name, const std::string& content) const;
  test::TestApp& app() { return app_; }

  // A file attachment `id` of a user message of `conversation`.
  void record_attachment(const std::string& conversation, const std::string& id, const std::filesystem::path& path,
                         std::optional<core::Json> metadata = std::nullopt, const std::string& role = "user",
                         const std::string& type = "file", std::int64_t created_at = 1);

  test::Answer call(const std::string& command, core::Json args, const std::string& window = "main") {
    return app_.call(command, std::move(args), window);
  }
  // A raw-body call as the upload chunks travel: no body gives a JSON payload.
  test::Answer call_raw(const std::string& command, std::optional<std::vector<std::uint8_t>> body,
                        std::vector<std::pair<std::string, std::string>> headers,
                        const std::string& window = "main");

 private:
  test::TempDir data_;
  test::TempDir work_;
  test::TestApp app_;
  int message_counter_ = 0;
};

}  // namespace velmora::attachments::testing
