// The drop target over a page's drops as the bridge delivers them: what the
// `native-drop` event carries, when files become a virtual drop, and the
// drag position events.
#include <gtest/gtest.h>

#include "core/utf16.hpp"
#include "drop/desktop_drop.hpp"
#include "drop/drop_fixture.hpp"
#include "drop/drop_target.hpp"
#include "drop/native_drop.hpp"
#include "drop/page_drop.hpp"
#include "shell/desktop.hpp"

namespace velmora::drop::testing {
namespace {

// The body the page's script sends for a drop.
std::string page_body(const core::Json& types, const std::vector<std::pair<std::string, std::string>>& files,
                      core::Json screen = {100, 200}) {
  // The body is a 4-byte head length, the JSON head, then the files' bytes joined in list order
  // with no separators. The sizes in the head are what tells where one file ends and the next
  // begins.
  core::Json heads = core::Json::array();
  std::string bytes;
  for (const auto& [name, content] : files) {
    heads.push_back({{"name", name}, {"size", content.size()}, {"sent", true}});
    bytes += content;
  }
  const std::string head = core::Json({{"types", types}, {"files", heads}, {"screen", screen}}).dump();
  std::string body(4, '\0');
  // The length goes lowest byte first: a head of 300 bytes, 0x12c, is written as 2c 01 00 00.
  for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<char>((head.size() >> (8 * i)) & 0xff);
  return body + head + bytes;
}

// Each test starts with the drop plug-in registered, a window "main" and a drop target on it, so a
// call made as that page reaches a real target.
class DropTargetTest : public ::testing::Test, public DropFixture {
 protected:
  // The plug-in is asked for because page_call goes through its commands.
  DropTargetTest() : DropFixture(true) {
    shell::WindowOptions main;
    main.label = "main";
    // The window may already be there, so it is made only when absent. The checks are EXPECT
    // because gtest's ASSERT macros cannot be used in a constructor.
    if (!app().desktop().window("main")) {
      auto made = app().desktop().create_window(main);
      EXPECT_TRUE(made) << made.error();
    }
    EXPECT_TRUE(register_native_drop_target(app(), "main", "main"));
  }

  // Goes through the app's call routing as a local page call from `window`, so the plug-in's own
  // parsing and window lookup are tested as well as the target.
  test::Answer page_call(std::string op, shell::Payload payload, std::string window = "main") {
    return test::route_test_call(test_app().app(), "plugin:native-drop|" + op, std::move(payload), {}, std::move(window),
                                 context::CallOrigin::local(), true);
  }
  // The body travels as raw bytes, not JSON, so file content with NULs or other binary data
  // arrives unchanged.
  test::Answer drop(const std::string& body, std::string window = "main") {
    shell::RawBody raw(body.begin(), body.end());
    return page_call("drop", std::move(raw), std::move(window));
  }
};

TEST_F(DropTargetTest, DroppedContentBecomesOneNativeDropEvent) {
  // For HTML the larger srcset image comes first and src becomes the fallback. Text is trimmed,
  // and text that is an image address counts as a web image, not as text. The item id key appears
  // only when there is an id. Blank text and an empty type list succeed but emit nothing.
  const struct {
    core::Json types;
    std::string expected;  // the event's payload, or "" for no event
  } cases[] = {
      {{{"text/html", R"(<img src="https://a.example/a.png" srcset="https://a.example/b.png 2x">)"}},
       R"({"source":"main","paths":[],"web_images":[{"url":"https://a.example/b.png","name":null,"fallback_urls":["https://a.example/a.png"]}],"texts":[],"drop_position":[100,200]})"},
      {{{"text/plain", "  hello there \n"}},
       R"({"source":"main","paths":[],"web_images":[],"texts":["hello there"],"drop_position":[100,200]})"},
      {{{"text/plain", "https://a.example/x.jpg"}},
       R"({"source":"main","paths":[],"web_images":[{"url":"https://a.example/x.jpg","name":null,"fallback_urls":[]}],"texts":[],"drop_position":[100,200]})"},
      {{{"text/uri-list", "# comment\r\nhttps://a.example/y.webp\r\n"}},
       R"({"source":"main","paths":[],"web_images":[{"url":"https://a.example/y.webp","name":null,"fallback_urls":[]}],"texts":[],"drop_position":[100,200]})"},
      {{{"application/davore-item-id", "item-42"}},
       R"({"source":"main","paths":[],"web_images":[],"texts":[],"drop_position":[100,200],"davore_item_id":"item-42"})"},
      {{{"text/plain", "   "}}, ""},
      {core::Json::object(), ""},
  };
  for (const auto& c : cases) {
    // The record grows over the whole test, so without this the count of one would fail from the
    // second case on.
    clear_events();
    const auto answer = drop(page_body(c.types, {}));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Read without waiting: a drop with no files emits its event before the call answers.
    const auto drops = payloads("native-drop");
    if (c.expected.empty()) {
      EXPECT_TRUE(drops.empty()) << c.types.dump();
    } else {
      ASSERT_EQ(drops.size(), 1u) << c.types.dump();
      // Comparing the dumped text also pins down the null names and the empty lists, which the
      // page receives as they stand.
      EXPECT_EQ(drops.front().dump(), c.expected);
    }
  }
}

TEST_F(DropTargetTest, AChildWindowsTargetNamesItselfAndReadsNoItemId) {
  // Built directly and not registered, so the drop is handed to it without the bridge. Its source
  // name differs from the window it belongs to.
  NativeDropTarget child(app(), "main/child/0", "main");
  const auto dropped = [&](const core::Json& types) {
    const std::string body = page_body(types, {});
    auto parsed = parse_page_drop(body);
    EXPECT_TRUE(parsed) << parsed.error();
    child.drop(page_drop_data(std::move(*parsed), nullptr, body), DropPoint{1, 1});
  };
  // The id is the whole content here. The window's own target would report it, but a child ignores
  // it and so has nothing to emit.
  dropped({{"application/davore-item-id", "item-42"}});
  EXPECT_TRUE(payloads("native-drop").empty());
  dropped({{"text/plain", "note"}});
  // No clearing in between, so a count of one also proves that the first drop added nothing.
  ASSERT_EQ(payloads("native-drop").size(), 1u);
  EXPECT_EQ(payloads("native-drop").front()["source"], "main/child/0");
}

TEST_F(DropTargetTest, DroppedFilesAreSavedByAVirtualDrop) {
  const std::string png = png_bytes(100);
  // The call answers before the file is saved; the event that names the saved path comes later and
  // has to be waited for.
  ASSERT_TRUE(drop(page_body(core::Json::object(), {{"shot.png", png}})).ok);
  ASSERT_TRUE(wait_for([](const auto& events) {
    return std::ranges::any_of(events, [](const auto& e) { return e.event == "native-drop"; });
  }));
  const auto event = payloads("native-drop").front();
  ASSERT_EQ(event["paths"].size(), 1u);
  const std::filesystem::path saved = event["paths"][0].get<std::string>();
  EXPECT_EQ(saved.filename(), "shot.png");
  // The file lies one folder below the manager's root, in the form
  // virtual-drops/<folder>/shot.png, hence the two parent steps.
  EXPECT_EQ(saved.parent_path().parent_path(), local() / "virtual-drops");
  EXPECT_EQ(test::read_file_text(saved), png);
  EXPECT_EQ(event["source"], "main");
  // The position is the one sent with the drop, kept until the saved file is reported.
  EXPECT_EQ(event["drop_position"], core::Json({100, 200}));
}

TEST_F(DropTargetTest, AStockSitesWebImageIsAlsoFetchedAsAVirtualDrop) {
  const std::string png = png_bytes(100);
  const std::string stock = R"(<img src="https://www.shutterstock.com/x/photo.jpg">)";
  ASSERT_TRUE(drop(page_body({{"text/html", stock}}, {{"photo.png", png}})).ok);
  // Two events are due for one drop: the web image during the call, and the file's once it has
  // been saved.
  ASSERT_TRUE(wait_for([](const auto& events) {
    return std::ranges::count_if(events, [](const auto& e) { return e.event == "native-drop"; }) == 2;
  }));
  const auto drops = payloads("native-drop");
  // The order is fixed, since the first event is emitted before the call answers. The second
  // carries its own source name, so the page can tell the fallback from the drop itself.
  EXPECT_EQ(drops[0]["web_images"][0]["url"], "https://www.shutterstock.com/x/photo.jpg");
  EXPECT_EQ(drops[1]["source"], "main/web-fallback");

  // Any other host: the web image alone.
  clear_events();
  ASSERT_TRUE(drop(page_body({{"text/html", R"(<img src="https://a.example/photo.jpg">)"}}, {{"photo.png", png}})).ok);
  // The file bytes were sent here too but are left unused. As a saved file would be reported late,
  // a count of one is not enough by itself; the missing queued event shows that no virtual drop
  // was begun.
  EXPECT_EQ(payloads("native-drop").size(), 1u);
  EXPECT_TRUE(payloads("virtual-drop://queued").empty());
}

TEST_F(DropTargetTest, PositionsAreReportedOnlyWhileAcceptedAndOnlyWhenTheyChange) {
  // Payloads are taken as text so that the null which ends a drag shows up beside the points.
  const auto positions = [&] {
    std::vector<std::string> shown;
    for (const auto& event : events()) {
      if (event.event == "native-drag-position") shown.push_back(event.payload.dump());
    }
    return shown;
  };
  // Plain text alone is not accepted.
  ASSERT_TRUE(page_call("drag_enter", core::Json{{"types", {"text/plain"}}, {"client", {3, 4}}}).ok);
  ASSERT_TRUE(page_call("drag_over", core::Json{{"client", {5, 6}}}).ok);
  EXPECT_TRUE(positions().empty());
  ASSERT_TRUE(page_call("drag_leave", core::Json::object()).ok);
  // Entering is announced even for a drag that is not accepted; it is the positions that are held
  // back.
  EXPECT_EQ(payloads("native-drag-enter"), std::vector<core::Json>{"main"});

  clear_events();
  // Accepted this time. The first move repeats the entry point and is not reported again; the
  // second, to 7,8, is.
  ASSERT_TRUE(page_call("drag_enter", core::Json{{"types", {"text/html", "Files"}}, {"client", {3, 4}}}).ok);
  ASSERT_TRUE(page_call("drag_over", core::Json{{"client", {3, 4}}}).ok);
  ASSERT_TRUE(page_call("drag_over", core::Json{{"client", {7, 8}}}).ok);
  ASSERT_TRUE(page_call("drag_leave", core::Json::object()).ok);
  // After the first leave no position is left to withdraw, so the second adds no further null,
  // though it still emits its own leave event.
  ASSERT_TRUE(page_call("drag_leave", core::Json::object()).ok);
  EXPECT_EQ(positions(), (std::vector<std::string>{"[3,4]", "[7,8]", "null"}));
  EXPECT_EQ(payloads("native-drag-leave").size(), 2u);
}

// A desktop drag over a window (another program's, as the window system
// carries it) goes to the window's target: files by their paths, whatever
// their kind; text, links and HTML as the page's would; image data saved
// as a file.
TEST_F(DropTargetTest, DesktopDragsReachTheWindowsTarget) {
  EXPECT_TRUE(has_native_drop_target(app(), "main"));
  EXPECT_FALSE(has_native_drop_target(app(), "note_1"));
  using Kind = DesktopDragStep::Kind;
  // The first point is within the window and feeds the position events; the second is on the
  // screen and ends up as the drop position. The type comes with empty data, so its name alone
  // must decide whether the drag is accepted.
  deliver_desktop_drag(app(), "main", {Kind::Enter, DropPoint{3, 4}, DropPoint{103, 204}, {{"text/uri-list", ""}}});
  deliver_desktop_drag(app(), "main", {Kind::Over, DropPoint{5, 6}, DropPoint{105, 206}, {}});
  // With files in the list, the https line gives no web image and the plain text offered beside it
  // gives no text.
  const std::string files = "file:///tmp/clip%20one.mp4\r\nfile:///tmp/paper.pdf\r\nhttps://a.example/x.png\r\n";
  deliver_desktop_drag(app(), "main",
                       {Kind::Drop, DropPoint{5, 6}, DropPoint{105, 206}, {{"text/uri-list", files}, {"text/plain", "x"}}});
  EXPECT_EQ(payloads("native-drag-enter"), std::vector<core::Json>{"main"});
  std::vector<std::string> positions;
  for (const auto& event : events()) {
    if (event.event == "native-drag-position") positions.push_back(event.payload.dump());
  }
  // The drop itself ends the position reports with a null, with no leave step sent.
  EXPECT_EQ(positions, (std::vector<std::string>{"[3,4]", "[5,6]", "null"}));
  ASSERT_EQ(payloads("native-drop").size(), 1u);
  EXPECT_EQ(payloads("native-drop").front().dump(),
            R"({"source":"main","paths":["/tmp/clip one.mp4","/tmp/paper.pdf"],"web_images":[],"texts":[],"drop_position":[105,206]})");

  // The HTML is offered as UTF-16LE while the page sends UTF-8, so the target has to recognise the
  // encoding before it looks for images.
  const std::string utf16_html = core::utf8_to_utf16le(R"(<img src="https://a.example/h.png">)");
  // _NETSCAPE_URL holds an address on its first line and a title on the second; the title is not
  // taken as the image's name. A type the target does not know gives no event.
  const struct {
    DesktopDragOffer offer;
    std::string expected;
  } cases[] = {
      {{{"text/plain", " a note \n"}},
       R"({"source":"main","paths":[],"web_images":[],"texts":["a note"],"drop_position":[1,2]})"},
      {{{"_NETSCAPE_URL", "https://a.example/l.jpg\nA title"}},
       R"({"source":"main","paths":[],"web_images":[{"url":"https://a.example/l.jpg","name":null,"fallback_urls":[]}],"texts":[],"drop_position":[1,2]})"},
      {{{"text/html", utf16_html}},
       R"({"source":"main","paths":[],"web_images":[{"url":"https://a.example/h.png","name":null,"fallback_urls":[]}],"texts":[],"drop_position":[1,2]})"},
      {{{"application/x-other", "zz"}}, ""},
  };
  for (const auto& c : cases) {
    clear_events();
    // The drop comes without an enter step and without a point in the window; neither is needed
    // for it to be handled.
    deliver_desktop_drag(app(), "main", {Kind::Drop, std::nullopt, DropPoint{1, 2}, c.offer});
    const auto drops = payloads("native-drop");
    if (c.expected.empty()) {
      EXPECT_TRUE(drops.empty()) << c.offer.front().first;
    } else {
      ASSERT_EQ(drops.size(), 1u) << c.offer.front().first;
      EXPECT_EQ(drops.front().dump(), c.expected);
    }
  }

  // Image data alone is saved as a file by a virtual drop.
  clear_events();
  const std::string png = png_bytes(100);
  // Image data carries no file name, so the saved file gets the name image.png, after its type.
  deliver_desktop_drag(app(), "main", {Kind::Drop, std::nullopt, DropPoint{1, 2}, {{"image/png", png}}});
  ASSERT_TRUE(wait_for([](const auto& events) {
    return std::ranges::any_of(events, [](const auto& e) { return e.event == "native-drop"; });
  }));
  const auto saved = payloads("native-drop").front();
  ASSERT_EQ(saved["paths"].size(), 1u);
  EXPECT_EQ(std::filesystem::path(saved["paths"][0].get<std::string>()).filename(), "image.png");
  EXPECT_EQ(test::read_file_text(saved["paths"][0].get<std::string>()), png);

  // A window without a target hears nothing.
  clear_events();
  deliver_desktop_drag(app(), "note_1", {Kind::Drop, std::nullopt, DropPoint{1, 2}, {{"text/plain", "x"}}});
  // The whole record is checked, not just drops, so an enter, leave or position event would fail
  // it too.
  EXPECT_TRUE(events().empty());
}

TEST(PageDrop, RefusesBodiesThatDoNotAddUp) {
  // Writes a correct length before the head, so a case built with it fails for the reason it names
  // and not for its prefix.
  const auto body = [](std::string head, std::string rest = "") {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((head.size() >> (8 * i)) & 0xff);
    return out + head + rest;
  };
  // "ab" is shorter than the 4-byte length. The next case announces 65535 bytes of head and brings
  // 2; its explicit length of 4 keeps the NULs in the string. Later, size 5 against 3 bytes is too
  // few, and size 3 against 4 bytes leaves one over. A negative size is refused as a bad entry.
  const std::pair<std::string, std::string> cases[] = {
      {"ab", "the drop is missing its head"},
      {std::string("\xff\xff\x00\x00", 4) + "{}", "the drop's head is cut short"},
      {body("[1]"), "the drop's head must be an object"},
      {body(R"({"types":{"text/html":1}})"), "the drop's type text/html is not text"},
      {body(R"({"files":[{"name":"a.png","size":5,"sent":true}]})", "abc"), "the drop's file bytes are cut short"},
      {body(R"({"files":[{"name":"a.png","size":3,"sent":true}]})", "abcd"), "the drop carries bytes no file accounts for"},
      {body(R"({"files":[{"name":"a.png","size":-3,"sent":true}]})"), "each dropped file needs a name, a size and whether it was sent"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_page_drop(text);
    ASSERT_FALSE(parsed) << error;
    // Just the start is compared, so a message may go on with details.
    EXPECT_TRUE(parsed.error().starts_with(error)) << parsed.error();
  }
  // The unsent file's 9 bytes do not count, so the 3 bytes present add up exactly. Its entry is
  // kept, in order, with no bytes attached.
  const auto parsed = parse_page_drop(body(R"({"files":[{"name":"a.png","size":3,"sent":true},{"name":"b.png","size":9,"sent":false}],"screen":[1,2]})", "abc"));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->files.size(), 2u);
  EXPECT_FALSE(parsed->files[1].bytes);
  EXPECT_EQ(parsed->screen, (DropPoint{1, 2}));
}

TEST(CustomData, TheItemIdIsReadOnlyFromAWellFormedBlock) {
  // The id is the second entry, so the reader has to step over another one correctly to find it.
  const std::string block = build_custom_data_block({{"text/x-other", "zz"}, {std::string(kDavoreItemIdType), "item-7"}});
  EXPECT_EQ(davore_item_id_from_custom_data(block), "item-7");
  std::string oversized = block;
  oversized[0] = static_cast<char>(oversized[0] + 4);  // declares more than the block holds
  EXPECT_FALSE(davore_item_id_from_custom_data(oversized));
  // Losing the last 4 bytes leaves the final entry incomplete, which must give no id and not a
  // shortened one.
  EXPECT_FALSE(davore_item_id_from_custom_data(block.substr(0, block.size() - 4)));
  // An empty id counts as none, even though the block is well formed.
  EXPECT_FALSE(davore_item_id_from_custom_data(build_custom_data_block({{std::string(kDavoreItemIdType), ""}})));
}

}  // namespace
}  // namespace velmora::drop::testing
