#pragma once
// Reference picture tests: a loopback "public web" (tests/web_search's fake
// sites behind the loopback guard), pictures made on the spot, and a
// temporary chat-references folder.
#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "imaging/image_codec.hpp"
#include "support/files.hpp"
#include "web_search/fake_web.hpp"

namespace velmora::agent::reference_test {

using velmora::test::ScriptedResponse;
using web_search::test::FakeWeb;

// A PNG of the given size whose pixels carry `shade`, so that two shades
// give two different files.
inline std::string png_picture(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 128) {
  imaging::Picture picture{width, height, 4, std::vector<std::uint8_t>(std::size_t{width} * height * 4, shade)};
  auto bytes = imaging::encode_png(picture).value();
  return {bytes.begin(), bytes.end()};
}

inline ScriptedResponse picture_response(std::string bytes, std::string type = "image/png") {
  return ScriptedResponse{200, {{"Content-Type", std::move(type)}}, std::move(bytes)};
}

// `text` as one gzip member.
inline std::string gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The files directly in `folder` (none when it does not exist).
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
  return files;
}

// The Wikimedia stand-ins (Commons and its upload host) beside any other
// site a test adds, and the chat-references folder of a temporary tree.
class ReferenceWebTest : public ::testing::Test {
 protected:
  ReferenceWebTest()
      : commons_(&web_.site("commons.velmora-test.com")), upload_(&web_.site("upload.velmora-test.com")) {}

  // Taken after the test's sites exist: names resolve only to those.
  web_search::WebSearchEnvironment environment() {
    auto environment = web_.environment();
    environment.wikimedia.commons = "commons.velmora-test.com";
    environment.wikimedia.upload = "upload.velmora-test.com";
    return environment;
  }
  std::filesystem::path folder() const { return dir_.path() / "chat-references"; }
  // Where a PNG with these bytes is stored.
  std::string stored(const std::string& bytes) const {
    const auto digest = core::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return (folder() / (core::to_hex_lower(digest) + ".png")).string();
  }

  FakeWeb web_;
  core::SeededRandom random_{37};
  velmora::test::LoopbackHttpServer* commons_;
  velmora::test::LoopbackHttpServer* upload_;
  velmora::test::TempDir dir_;
};

}  // namespace velmora::agent::reference_test
