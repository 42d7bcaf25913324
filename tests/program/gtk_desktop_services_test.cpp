// The desktop's services as a user meets them on an X11 session, with real
// peers: data another program drags onto the davore, global shortcuts
// grabbed from the X server, the tray and its watcher, the clipboard, the
// screen as it changes while the program runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "imaging/image_codec.hpp"
#include "program/gtk_desktop_fixture.hpp"

namespace velmora::test {
namespace {

using core::Json;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture that does not compress, `width` x `height`.
imaging::Picture noise(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  imaging::Picture picture{width, height, channels, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
  std::uint32_t state = 12345;
  for (auto& byte : picture.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return picture;
}

std::string text_of(const core::Result<std::vector<std::uint8_t>>& encoded) {
  if (!encoded) return {};
  return {encoded->begin(), encoded->end()};
}

std::string noisy_png(std::uint32_t width, std::uint32_t height) { return text_of(imaging::encode_png(noise(width, height, 4))); }

// Image data dragged from another program (alone, with text, or as a
// browser drags a picture: its address, HTML and the image) is dropped: the
// data is saved as a copy that reaches the page as a native-drop path, a
// browser's picture as its web address, and the other program's drag ends
// as finished every time.
TEST_F(GtkDesktopProgram, ImageDataDroppedFromAnotherProgramIsSavedOrNamedAndTheDragFinishes) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  TempDir files;
  const std::string large = noisy_png(800, 700);  // over a megabyte: fetched in parts
  const std::string small = noisy_png(16, 16);
  const std::string jpeg = text_of(imaging::encode_jpeg(noise(24, 16, 3), 90));
  ASSERT_FALSE(jpeg.empty());
  ASSERT_GT(large.size(), std::size_t{1} << 20);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(files.path() / name, std::ios::binary) << bytes;
    return (files.path() / name).string();
  };
  const std::string address = "https://pictures.example.net/cat.png";
  struct Case {
    std::string what;
    std::vector<std::string> offer;  // TYPE FILE ...
    std::string saved;               // the copy's bytes, or empty
    std::string extension;           // the copy's
    std::string web_image;           // the web address, or empty
  };
  const std::vector<Case> cases = {
      {"a large PNG alone", {"image/png", write("large.png", large)}, large, ".png", ""},
      {"a JPEG alone", {"image/jpeg", write("small.jpg", jpeg)}, jpeg, ".jpg", ""},
      {"a PNG with text", {"image/png", write("small.png", small), "text/plain", write("note.txt", "a note")}, small,
       ".png", ""},
      {"a browser's picture",
       {"text/uri-list", write("list", address + "\r\n"), "text/html",
        write("page.html", "<img src=\"" + address + "\">"), "image/png", write("small.png", small)},
       "",
       "",
       address},
  };
  const auto page = run_->open_events();
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    std::vector<std::string> args{"data"};
    args.insert(args.end(), one.offer.begin(), one.offer.end());
    const std::string source = start_peer(args, 1420, 820);
    ASSERT_FALSE(source.empty()) << peer_->err();
    ASSERT_TRUE(eventually([&] { return geometry(source).x >= 1400; })) << x({"xwininfo", "-id", source});
    const Json frame = drag_onto(source, main, *page);
    ASSERT_EQ(frame.value("event", ""), "native-drop") << frame.dump() << run_->err();
    EXPECT_EQ(frame["payload"]["source"], "main");
    if (!one.saved.empty()) {
      ASSERT_EQ(frame["payload"]["paths"].size(), 1u) << frame.dump();
      const std::filesystem::path copy = frame["payload"]["paths"][0].get<std::string>();
      EXPECT_EQ(copy.extension(), one.extension);
      EXPECT_TRUE(file_bytes(copy) == one.saved) << copy;
    } else {
      ASSERT_FALSE(frame["payload"]["web_images"].empty()) << frame.dump();
      EXPECT_EQ(frame["payload"]["web_images"][0]["url"], one.web_image);
    }
    EXPECT_EQ(peer_->read_line(), "finished") << peer_->err();
  }
}

// The pressed/released states of `channel` that `page` hears, until `count`.
std::vector<std::string> shortcut_states(PageSocket& page, std::uint64_t channel, const std::string& shortcut,
                                         std::size_t count) {
  std::vector<std::string> states;
  for (int frames = 0; frames < 200 && states.size() < count; ++frames) {
    const Json frame = page.read_json();
    if (!frame.contains("channel")) continue;
    EXPECT_EQ(frame["channel"], channel) << frame;
    EXPECT_EQ(frame["message"]["shortcut"], shortcut) << frame;
    states.push_back(frame["message"]["state"]);
  }
  return states;
}

// On X11 a registered shortcut is a key grab: its presses reach the page's
// handler from the X server whichever window has the focus, with Caps Lock
// on too; a combination another program grabbed is refused with the
// system's reason and not stored; an unregistered one is free for others.
TEST_F(GtkDesktopProgram, GlobalShortcutsAreKeyGrabsOfTheXServer) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  const auto page = run_->open_events();
  const Json opened = open_page_channel(*page, 1);
  ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
  const auto channel = opened["id"].get<std::uint64_t>();
  const BridgeAnswer registered = run_->call(
      "plugin:global-shortcut|register", {{"shortcuts", {"F1"}}, {"handler", "__CHANNEL__:" + std::to_string(channel)}});
  ASSERT_TRUE(registered.ok) << registered.error();
  EXPECT_EQ(run_->call_ok("plugin:global-shortcut|is_registered", {{"shortcut", "F1"}}), true);
  (void)x({"xdotool", "key", "F1"});
  EXPECT_EQ(shortcut_states(*page, channel, "F1", 2), (std::vector<std::string>{"Pressed", "Released"}));
  (void)x({"xdotool", "key", "Caps_Lock", "F1", "Caps_Lock"});
  EXPECT_EQ(shortcut_states(*page, channel, "F1", 2), (std::vector<std::string>{"Pressed", "Released"}));
  // A combination is released as a whole whichever key lets go first. F1
  // follows each, so a release that never comes shows as F1's frames.
  ASSERT_TRUE(run_->call("plugin:global-shortcut|register",
                         {{"shortcuts", {"Alt+S"}}, {"handler", "__CHANNEL__:" + std::to_string(channel)}})
                  .ok);
  for (const std::vector<std::string>& typed : {std::vector<std::string>{"key", "alt+s"},
                                                std::vector<std::string>{"keydown", "alt", "keydown", "s", "keyup", "alt",
                                                                         "keyup", "s"}}) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), typed.begin(), typed.end());
    argv.insert(argv.end(), {"key", "F1"});
    (void)x(argv);
    std::vector<std::string> heard;
    while (heard.size() < 4 && (heard.empty() || heard.back() != "F1 Released")) {
      const Json frame = page->read_json();
      if (frame.contains("channel")) heard.push_back(frame["message"].value("shortcut", "") + " " +
                                                     frame["message"].value("state", ""));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"Alt+KeyS Pressed", "Alt+KeyS Released", "F1 Pressed", "F1 Released"}))
        << typed.back();
  }
  ASSERT_TRUE(run_->call("plugin:global-shortcut|unregister", {{"shortcuts", {"Alt+S"}}}).ok);

  // Another program holds Ctrl+Alt+K.
  BackgroundProcess holder({KEY_HOLDER_PROGRAM, "k", "ctrl", "alt"}, x_env());
  ASSERT_EQ(holder.read_line(), "ready") << holder.err();
  const BridgeAnswer taken = run_->call("update_shortcut", {{"name", "update_note_shortcut"}, {"shortcut", "Ctrl+Alt+K"}});
  ASSERT_FALSE(taken.ok);
  EXPECT_EQ(taken.error(), "Shortcut unavailable: another program holds the combination");
  EXPECT_EQ(run_->call_ok("get_shortcut", {{"name", "update_note_shortcut"}}), "Alt+E");
  EXPECT_FALSE(run_->call("plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Alt+K"}}, {"handler", "__CHANNEL__:" + std::to_string(channel)}}).ok);
  EXPECT_EQ(run_->call_ok("plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Alt+K"}}), false);
  // A free one is checked with the X server and released again.
  EXPECT_EQ(run_->call_ok("update_shortcut", {{"name", "update_note_shortcut"}, {"shortcut", "Ctrl+Alt+J"}}), Json(nullptr));
  BackgroundProcess after_check({KEY_HOLDER_PROGRAM, "j", "ctrl", "alt"}, x_env());
  EXPECT_EQ(after_check.read_line(), "ready") << "the check kept the grab";

  // Released: F1 is another program's to take.
  ASSERT_TRUE(run_->call("plugin:global-shortcut|unregister", {{"shortcuts", {"F1"}}}).ok);
  EXPECT_EQ(run_->call_ok("plugin:global-shortcut|is_registered", {{"shortcut", "F1"}}), false);
  BackgroundProcess next({KEY_HOLDER_PROGRAM, "F1"}, x_env());
  EXPECT_EQ(next.read_line(), "ready") << next.err();
}

// On a display the program owns the clipboard and offers each copy in every
// format at once, as other programs (here xclip) read them: files as a file
// list and as the file managers' list, a picture over a megapixel as PNG and
// BMP, text. A file list another program offers, ending in a NUL as one file
// manager's does, reads back as the file's path.
TEST_F(GtkDesktopProgram, TheClipboardOffersEveryFormatAndReadsOtherProgramsFileLists) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  const auto paste = [&](const std::string& type) {
    return x({"xclip", "-selection", "clipboard", "-target", type, "-out"});
  };
  TempDir files;
  const auto file = files.path() / "one file.txt";
  std::ofstream(file) << "one";
  const std::string uri = "file://" + std::filesystem::canonical(files.path()).string() + "/one%20file.txt";
  const BridgeAnswer files_copied = run_->call("copy_files_to_clipboard", {{"paths", {file.string()}}});
  ASSERT_TRUE(files_copied.ok) << files_copied.error();
  const std::string targets = paste("TARGETS");
  EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-special/gnome-copied-files"), std::string::npos) << targets;
  EXPECT_EQ(paste("text/uri-list"), uri + "\r\n");
  EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + uri);
  EXPECT_EQ(run_->call_ok("read_chat_clipboard_file_paths"),
            Json::array({std::filesystem::canonical(file).string()}));

  const std::string png = noisy_png(1100, 1000);
  const std::string data_url =
      "data:image/png;base64," + core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  const BridgeAnswer copied = run_->call("copy_image", {{"dataUrl", data_url}});
  ASSERT_TRUE(copied.ok) << copied.error();
  const std::string picture_targets = paste("TARGETS");
  EXPECT_NE(picture_targets.find("image/png"), std::string::npos) << picture_targets;
  EXPECT_NE(picture_targets.find("image/bmp"), std::string::npos) << picture_targets;
  const std::string as_png = paste("image/png");
  ASSERT_TRUE(as_png.starts_with("\x89PNG")) << as_png.substr(0, 8);
  const auto decoded = imaging::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(as_png.data()), as_png.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 1100u);
  EXPECT_TRUE(paste("image/bmp").starts_with("BM"));

  ASSERT_TRUE(run_->call("plugin:clipboard-manager|write_text", {{"text", "héllo, clipboard"}}).ok);
  EXPECT_EQ(paste("UTF8_STRING"), "héllo, clipboard");

  // Another program's list, NUL-terminated.
  const auto list = files.path() / "list";
  std::ofstream(list, std::ios::binary) << uri << std::string(1, '\0');
  BackgroundProcess other({tools_["xclip"], "-selection", "clipboard", "-target", "text/uri-list", "-quiet", list.string()},
                          x_env());
  Json read;
  EXPECT_TRUE(eventually([&] {
    read = run_->call_ok("read_chat_clipboard_file_paths");
    return paste("TARGETS").find("UTF8_STRING") == std::string::npos && read.size() == 1;
  })) << read.dump() << other.err();
  EXPECT_EQ(read, Json::array({std::filesystem::canonical(file).string()}));
}

// The screen grows while the program runs (a monitor plugged in, a
// resolution changed): captures and the snip window use it as it is now.
class GtkGrowingScreenProgram : public GtkDesktopProgram {
 protected:
  GtkGrowingScreenProgram() {
    screen_ = "1920x1080x24";
    host_screen_ = "3200x1080x24";
  }
};

TEST_F(GtkGrowingScreenProgram, CapturesAndTheSnipWindowUseTheScreenAsItIsNow) {
  tools_["xsetroot"] = find_program("xsetroot");
  if (tools_["xsetroot"].empty()) GTEST_SKIP() << "xsetroot is not installed";
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  const Json beyond = {{"x", 2000}, {"y", 100}, {"width", 50}, {"height", 40}};
  const BridgeAnswer before = run_->call("capture_screen_area_absolute_to_file", beyond);
  ASSERT_FALSE(before.ok);
  EXPECT_NE(before.error().find("no display contains the point (2000, 100)"), std::string::npos) << before.error();

  ASSERT_TRUE(resize_screen(3200, 1080));
  ASSERT_TRUE(eventually([&] { return x({"xwininfo", "-root"}).find("Width: 3200") != std::string::npos; }));
  (void)x({"xsetroot", "-solid", "#3366cc"});
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    fault = colour_capture_fault(beyond, 50, 40);
    return fault.empty();
  })) << fault;

  ASSERT_TRUE(run_->call("show_snip_window").ok);
  const std::string snip = window_id("snip");
  ASSERT_FALSE(snip.empty());
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(snip);
    return now.viewable && now.x == 0 && now.y == 0 && now.width == 3200 && now.height == 1080;
  })) << x({"xwininfo", "-id", snip});
  ASSERT_TRUE(run_->call("hide_snip_window").ok);
}

}  // namespace
}  // namespace velmora::test
