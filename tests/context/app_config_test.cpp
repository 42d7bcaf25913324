/*
 * Checks the configuration embedded in the program against its source file and against exact
 * expected values, then feeds small hand-written documents to the same readers to pin their error
 * texts and defaults. Tests of the parsed embedded configuration share the one result held by
 * config(); if that parse fails, they go on to compare against an empty AppConfig. The parse error
 * tests compare whole messages, line and column included, so the spacing of their one-line JSON
 * strings is part of the expectation. document_with() gives many of those strings a common prefix,
 * which fixes where their columns start.
 */
#include "context/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <regex>

#include "context/embedded_data.hpp"
#include "context/identifier.hpp"
#include "context/test_files.hpp"

namespace velmora::context {
namespace {

// The document is parsed once, on the first call, and later calls return a reference to the same
// object. A failed parse is recorded as a test failure and replaced by an empty AppConfig, so the
// reference is valid either way.
const AppConfig& config() {
  static const AppConfig parsed = [] {
    auto result = parse_app_config(embedded_config_text);
    // ASSERT_TRUE cannot stand here: it leaves with a bare return, which a lambda that returns a
    // value does not allow. The streamed error() is evaluated only when the check fails.
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(AppConfig{});
  }();
  return parsed;
}

TEST(EmbeddedConfig, IsTheConfigurationFileByteForByte) {
  // Any difference counts, line endings included, so an edit to the file must reach the embedded
  // text too.
  EXPECT_EQ(embedded_config_text, testing::read_whole_file(VELMORA_CONFIG_FILE));
}

// A start only decodes the embedded text; the full parse here is what
// vouches for it, so both must read the same configuration.
TEST(EmbeddedConfig, DecodesToWhatTheFullParseReads) {
  const auto decoded = decode_app_config(embedded_config_text);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, config());
  // Without this, the equality above could hold between two empty configurations, since config()
  // falls back to an empty one.
  EXPECT_FALSE(decoded->windows.empty());
}

TEST(EmbeddedConfig, UpdaterEndpointsAreStorageThenGitHub) {
  const auto endpoints = updater_endpoints_from_config_text(embedded_config_text);
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error();
  // Vector equality covers order as well as content: the same two addresses swapped would fail.
  EXPECT_EQ(*endpoints, (std::vector<std::string>{
                            "https://downloads.velmora.app/downloads/windows/latest.json",
                            "https://github.com/velmora-app/velmora/releases/latest/download/latest.json",
                        }));
}

// A document without a usable endpoint list gets one shared text, whether a level is absent or has
// the wrong type. Broken JSON and a repeated key get the read-failure text instead, and a
// non-string item is named with its value.
TEST(EmbeddedConfig, UpdaterEndpointFailuresUseTheUpdateCheckTexts) {
  const std::string missing = "manifest 格式不符合预期：未配置 plugins.updater.endpoints";
  struct Case {
    const char* text;
    std::string error_start;
  };
  // The column in the last case is the closing quote of the second "endpoints": that key starts at
  // column 43 and is 11 characters long with its quotes, so it ends at 53.
  const Case cases[] = {
      {"{\"plugins\": ", "manifest 格式不符合预期：读取 velmora.conf.json 失败: "},
      {"[]", missing},
      {"{}", missing},
      {R"({"plugins": []})", missing},
      {R"({"plugins": {"updater": {}}})", missing},
      {R"({"plugins": {"updater": {"endpoints": "https://a"}}})", missing},
      {R"({"plugins": {"updater": {"endpoints": ["https://a", 7]}}})", "plugins.updater.endpoints holds a non-string item: 7"},
      {R"({"plugins": {"updater": {"endpoints": [], "endpoints": ["https://a"]}}})",
       "manifest 格式不符合预期：读取 velmora.conf.json 失败: duplicate field `endpoints` at line 1 column 53"},
  };
  for (const Case& c : cases) {
    const auto endpoints = updater_endpoints_from_config_text(c.text);
    ASSERT_FALSE(endpoints.has_value()) << c.text;
    // Only the start is compared, because the first case leaves out the detail that follows its
    // colon.
    EXPECT_TRUE(endpoints.error().starts_with(c.error_start)) << c.text << " -> " << endpoints.error();
  }
  // The value form keeps what the string form refuses, for the update check's own rules.
  const auto values = updater_endpoint_values_from_config_text(R"({"plugins": {"updater": {"endpoints": ["https://a", 7]}}})");
  ASSERT_TRUE(values.has_value());
  // The 7 stays a JSON number beside the string, where the string form turned the same document
  // into an error.
  EXPECT_EQ(*values, (std::vector<core::Json>{"https://a", 7}));
  // An empty list is a successful result, unlike an absent one, which fails with the text in
  // missing.
  EXPECT_EQ(updater_endpoints_from_config_text(R"({"plugins": {"updater": {"endpoints": []}}})").value(),
            std::vector<std::string>{});
}

TEST(AppConfigWindows, FourDeclaredWindowsInCreationOrder) {
  std::vector<std::string> labels;
  for (const WindowConfig& w : config().windows) labels.push_back(w.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "snip", "note_1", "note_2"}));
}

TEST(AppConfigWindows, SizesPagesAndTitles) {
  struct Expected {
    const char* label;
    const char* url;
    const char* title;
    double width, height, min_width, min_height;
  };
  const Expected table[] = {
      {"main", "index.html", "Zandel", 1280, 920, 880, 560},
      {"snip", "index.html", "截图选区", 800, 600, 1, 1},
      {"note_1", "note.html", "桌面便签", 360, 320, 48, 48},
      {"note_2", "note.html", "桌面便签", 360, 320, 48, 48},
  };
  for (const Expected& e : table) {
    const WindowConfig* w = config().window(e.label);
    // Stops the test on an unknown label, before the null pointer would be dereferenced below.
    ASSERT_NE(w, nullptr) << e.label;
    EXPECT_EQ(w->url, e.url) << e.label;
    EXPECT_EQ(w->title, e.title) << e.label;
    // Exact comparison of doubles is fine here, as the expected sizes are whole numbers and have
    // no rounding.
    EXPECT_EQ(w->width, e.width) << e.label;
    EXPECT_EQ(w->height, e.height) << e.label;
    EXPECT_EQ(w->min_width, e.min_width) << e.label;
    EXPECT_EQ(w->min_height, e.min_height) << e.label;
  }
  EXPECT_EQ(config().window("note_3"), nullptr);
}

TEST(AppConfigWindows, FlagsAsDeclaredAndDefaultsElsewhere) {
  for (const WindowConfig& w : config().windows) {
    SCOPED_TRACE(w.label);
    // Splits the four windows in two: note_1 and note_2 must be resizable, main and snip must not.
    const bool is_note = w.label.starts_with("note_");
    EXPECT_EQ(w.always_on_top, w.label == "snip");
    EXPECT_EQ(w.resizable, is_note);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.drag_drop_enabled);
    // Not in the document: the defaults.
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.x.has_value());
    EXPECT_FALSE(w.y.has_value());
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.max_height.has_value());
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  }
}

TEST(AppConfig, IdentitySecurityBundleAndPlugins) {
  const AppConfig& c = config();
  EXPECT_EQ(c.identity.product_name, "Velmora");
  EXPECT_EQ(c.identity.version, "10.1.8");
  EXPECT_EQ(c.identity.identifier, identifier::normal);
  EXPECT_EQ(c.build.dev_url, "http://127.0.0.1:1420");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_FALSE(c.security.csp.has_value());
  EXPECT_TRUE(c.security.asset_protocol_enabled);
  EXPECT_EQ(c.security.asset_protocol_scope, std::vector<std::string>{"**"});
  EXPECT_TRUE(c.bundle.active);
  EXPECT_EQ(c.bundle.icons.back(), "icons/icon.ico");

  // Ends the test before the lookup of "updater" if the map is empty. With exactly one entry, that
  // lookup also settles which plug-in it is.
  ASSERT_EQ(c.plugins.size(), 1U);
  const core::Json& updater = c.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  // The keys are expected in document order. They are not alphabetical (pubkey stands before
  // endpoints), so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"dangerousInsecureTransportProtocol", "pubkey", "endpoints", "windows"}));
  EXPECT_EQ(updater, core::Json::parse(embedded_config_text)["plugins"]["updater"]);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

TEST(AppConfig, DocumentKeysInOrder) {
  // Reads the raw JSON, because the members of a parsed AppConfig cannot show the order of the
  // top-level keys.
  const core::Json document = core::Json::parse(embedded_config_text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "productName", "version", "identifier", "build", "app",
                                            "bundle", "plugins"}));
}

// The updater key is a minisign public key: a comment naming the key id and a
// key line of "Ed", that id and 32 key bytes.
TEST(AppConfig, UpdaterPublicKeyIsAMinisignKey) {
  const std::string pubkey = config().plugins.at("updater")["pubkey"].get<std::string>();
  // The value is base64 around the whole key file. That file has 113 bytes: 39 of comment text, 16
  // id digits, a newline, 56 key characters and a newline. Base64 turns 113 bytes into 38 groups
  // of 4, which is 152 characters with one '=' at the end.
  ASSERT_EQ(pubkey.size(), 152U);
  // EVP_DecodeBlock counts padding as zero bytes in its result, so one byte is dropped for each
  // '='. For the outer text that is 114 - 1 = 113; without it the file would end in a zero byte
  // and the regular expression would not match.
  const auto decode = [](const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    out.resize(static_cast<std::size_t>(std::max(n, 0)) - static_cast<std::size_t>(std::ranges::count(text, '=')));
    return out;
  };
  const std::string file = decode(pubkey);
  // The match keeps iterators into file, not copies, so file must stay alive and unchanged until
  // the last use of match.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(file, match,
                               std::regex("untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/]{56})\n")))
      << file;
  // The inner key line is base64 again: 56 characters without padding give 42 bytes, namely 2 for
  // "Ed", 8 for the id and 32 for the key.
  const std::string key = decode(match[2].str());
  ASSERT_EQ(key.size(), 42U);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string id_hex;  // the id is printed as a little-endian 64-bit number
  // The id occupies bytes 2 to 9, so walking down from 9 puts the most significant byte first. Id
  // bytes 01 02 03 04 05 06 07 08 come out as 0807060504030201.
  for (int i = 9; i >= 2; --i) {
    char byte[3];
    // The cast prevents sign extension where char is signed: byte A1 would otherwise be passed as
    // a negative int and print as FFFFFFA1, cut to "FF" by the three-byte buffer.
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    id_hex += byte;
  }
  EXPECT_EQ(id_hex, match[1].str());
}

// A small document that reads, with `sections` in place of its sections.
std::string document_with(const std::string& sections) {
  // The prefix is 50 characters long, so sections starts at column 51. Changing it shifts the
  // columns expected by the tests below.
  return R"({"productName":"a","version":"1","identifier":"x",)" + sections + "}";
}

// Two stages show in the texts: "configuration is not valid JSON" for text that cannot be read as
// JSON, and "configuration:" for valid JSON of the wrong shape.
TEST(AppConfig, MalformedDocumentsNameTheFault) {
  const std::string rest = R"("bundle":{},"plugins":{})";
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing field is reported at the closing brace of its object: in the last case 50 characters
  // of prefix, 19 of sections and the brace give column 70. A scalar of the wrong type is reported
  // at its last character, but a wrong map or sequence one column before its opening bracket, as
  // with 78 for "windows":{}.
  const Case cases[] = {
      {"not json", "configuration is not valid JSON: expected ident at line 1 column 2"},
      {"[]", "configuration: invalid length 0, expected struct Config with 7 elements at line 1 column 2"},
      {R"({"version":"1","identifier":"x"})", "configuration: missing field `productName` at line 1 column 32"},
      {R"({"productName":1})", "configuration: invalid type: integer `1`, expected a string at line 1 column 16"},
      {document_with(R"("build":{},"app":{"windows":[{"title":"t"}]},)" + rest),
       "configuration: missing field `label` at line 1 column 92"},
      {document_with(R"("build":{},"app":{"windows":[{"label":"w","visible":"no"}]},)" + rest),
       "configuration: invalid type: string \"no\", expected a boolean at line 1 column 106"},
      {document_with(R"("build":{},"app":{"windows":{}},)" + rest),
       "configuration: invalid type: map, expected a sequence at line 1 column 78"},
      {document_with(R"("build":{},"app":{},"bundle":{},"plugins":[])"),
       "configuration: invalid type: sequence, expected a map at line 1 column 92"},
      {document_with(R"("build":{},"app":{})"), "configuration: missing field `bundle` at line 1 column 70"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_app_config(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// The configuration is read as strictly as any stored record: a repeated key
// is refused wherever it stands, also in keys the program never reads.
TEST(AppConfig, ARepeatedKeyIsRefusedAnywhere) {
  const std::string sections = R"("build":{},"app":{},"bundle":{},"plugins":{})";
  struct Case {
    std::string text;
    std::string error;
  };
  // The column is that of the repeated key's closing quote. In the first case the second
  // "productName" follows 19 characters and is 13 long, giving 32. The texts carry the "not valid
  // JSON" start, so a repetition is refused as a reading error, not as a wrong shape.
  const Case cases[] = {
      {R"({"productName":"a","productName":"b","version":"1","identifier":"x",)" + sections + "}",
       "configuration is not valid JSON: duplicate field `productName` at line 1 column 32"},
      {R"({"$schema":"s","$schema":"t","productName":"a","version":"1","identifier":"x",)" + sections + "}",
       "configuration is not valid JSON: duplicate field `$schema` at line 1 column 24"},
      {document_with(R"("build":{},"app":{"windows":[{"label":"w","label":"v"}]},"bundle":{},"plugins":{})"),
       "configuration is not valid JSON: duplicate field `label` at line 1 column 99"},
      {document_with(R"("build":{},"app":{},"bundle":{"resources":[],"resources":[]},"plugins":{})"),
       "configuration is not valid JSON: duplicate field `resources` at line 1 column 106"},
      {document_with(R"("build":{},"app":{},"bundle":{},"plugins":{"updater":{"pubkey":"k","pubkey":"k"}})"),
       "configuration is not valid JSON: duplicate field `pubkey` at line 1 column 125"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_app_config(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // The same documents without the repetition read.
  EXPECT_TRUE(parse_app_config(document_with(sections)).has_value());
}

TEST(AppConfig, OmittedWindowKeysTakeDefaults) {
  const auto parsed = parse_app_config(R"({"productName": "a", "version": "1.0.0", "identifier": "x", "build": {},
      "app": {"windows": [{"label": "plain"}]}, "bundle": {}, "plugins": {}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // A default-constructed WindowConfig is the reference, so the parser's defaults and the struct's
  // own initial values must change together. Only label is set, being the one key the window
  // gives.
  WindowConfig expected;
  expected.label = "plain";
  EXPECT_EQ(parsed->windows, std::vector<WindowConfig>{expected});
}

}  // namespace
}  // namespace velmora::context
