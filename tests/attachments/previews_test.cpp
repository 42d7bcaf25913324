#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "attachment_fixture.hpp"
#include "attachments/preview_cache.hpp"
#include "attachments/preview_gates.hpp"
#include "attachments/preview_paths.hpp"
#include "attachments/rhino_preview.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "office_documents.hpp"
#include "support/process_tree.hpp"

namespace velmora::attachments::testing {
namespace {

namespace fs = std::filesystem;

// One source for the whole program, so no two twins share a name.
core::Random& test_random() {
  // Static, so the sequence moves on between calls. A generator built on each call would restart
  // from seed 37 and repeat its values.
  static core::SeededRandom random(37);
  return random;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // An ofstream does not create folders; without this the write would fail with no report.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string text = test::read_file_text(path);
  return {text.begin(), text.end()};
}

// Requests go to conv-1, which has no project until bind_project is called; several tests rely on
// that to see which check answers first.
class Previews : public AttachmentTest {
 protected:
  // Binds a project folder to "conv-1".
  fs::path bind_project() {
    const auto project = data_dir() / "project";
    fs::create_directories(project);
    // The binding is a JSON file in the data folder that maps a conversation id to its project
    // path.
    std::ofstream(data_dir() / "chat-harness-projects.json") << core::Json{{"conv-1", project.string()}}.dump();
    return project;
  }
  test::Answer preview(const std::string& source, const std::string& path, const std::string& window = "main") {
    return call("chat_preview_document", {{"conversationId", "conv-1"}, {"source", source}, {"path", path}}, window);
  }
};

TEST_F(Previews, ProjectPathsThatClimbOutAreRefusedBeforeAnyLookup) {
  // No project is bound yet, and these still get the path message rather than the binding one
  // below, so the path's text is judged first.
  for (const char* path : {"../secret.txt", "/etc/passwd", "", "a/../../b.md", "C:/x.md"}) {
    EXPECT_EQ(preview("project", path).error(), kPreviewPathText) << path;
  }
  EXPECT_EQ(preview("project", "notes.md").error(), "请先为当前会话绑定项目文件夹");
  // Another window is turned away before the absent binding is noticed.
  EXPECT_EQ(preview("project", "notes.md", "note_1").error(), "无效的Velmora会话");
  EXPECT_FALSE(preview("elsewhere", "notes.md").ok);
}

TEST_F(Previews, ProjectTextFilesComeBackAsTheirKind) {
  const auto project = bind_project();
  std::ofstream(project / "notes.MD") << "\xEF\xBB\xBF# Title";
  // 524,288 bytes are 512 KiB, the largest text file previewed; the next file is one byte over.
  std::ofstream(project / "plain.txt") << std::string(524'288, 'x');
  std::ofstream(project / "big.txt") << std::string(524'289, 'x');
  std::ofstream(project / "data.csv") << "a,b";
  const auto markdown = preview("project", "notes.MD");
  ASSERT_TRUE(markdown.ok) << markdown.error();
  EXPECT_EQ(markdown.value, (core::Json{{"kind", "markdown"}, {"content", "# Title"}}));
  EXPECT_EQ(preview("project", "plain.txt").value["kind"], "text");
  EXPECT_EQ(preview("project", "big.txt").error(), "文件超过文档预览大小限制");
  EXPECT_EQ(preview("project", "data.csv").error(), "文档预览支持 PDF、DOCX、PPTX、PPT、Markdown 和 TXT");
  // The link's target lies in the same project and can be previewed by its own name; the link is
  // refused all the same.
  fs::create_symlink(project / "notes.MD", project / "link.md");
  EXPECT_EQ(preview("project", "link.md").error(), kPreviewPathText);
}

TEST_F(Previews, PdfGoesToTheCacheOnceForEachConversation) {
  const auto project = bind_project();
  const auto pdf = pdf_bytes();
  write_bytes(project / "report.PDF", pdf);
  const auto first = preview("project", "report.PDF");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["kind"], "pdf");
  const fs::path cached = first.value["path"].get<std::string>();
  EXPECT_EQ(cached.parent_path(), local_dir() / "chat-document-preview");
  EXPECT_NE(cached, project / "report.PDF");
  EXPECT_EQ(read_bytes(cached), pdf);
  // An equal path alone would not show reuse. The unchanged write time shows that the second
  // request left the cached file as it was.
  const auto written = fs::last_write_time(cached);
  EXPECT_EQ(preview("project", "report.PDF").value["path"], first.value["path"]);
  EXPECT_EQ(fs::last_write_time(cached), written);

  // The bytes are the same but the conversation differs, and the stored path must differ too:
  // cached copies are not shared between conversations.
  auto other =
      store_preview_pdf(local_dir() / "chat-document-preview", pdf, "conv-2", velmora::test::kept(), test_random());
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_NE(*other, cached);
}

TEST_F(Previews, GeneratedFilesMustBeThisConversationsOwn) {
  const auto folder = data_dir() / "generated" / "chat" / "conv-1";
  fs::create_directories(folder);
  std::ofstream(folder / "1700000000000-abcdef12-note.md") << "hi";
  // In the right folder, but without the number and eight-character prefix of the file above, so
  // it is not taken for a generated file.
  std::ofstream(folder / "loose.md") << "hi";
  const auto own = preview("generated", (folder / "1700000000000-abcdef12-note.md").string());
  ASSERT_TRUE(own.ok) << own.error();
  EXPECT_EQ(own.value["content"], "hi");
  EXPECT_EQ(preview("generated", (folder / "loose.md").string()).error(), kPreviewPathText);
  EXPECT_EQ(preview("generated", (data_dir() / "generated" / "chat" / "conv-2" / "1700000000000-abcdef12-note.md").string())
                .error(),
            kPreviewPathText);
}

TEST_F(Previews, ThirdConcurrentConversionIsTurnedAway) {
  // The returned guards hold the gate's two slots for as long as they live.
  auto first = document_conversion_gate().try_enter();
  auto second = document_conversion_gate().try_enter();
  ASSERT_TRUE(first && second);
  // No project is bound here either, so the busy message shows that the gate comes before the
  // binding lookup.
  EXPECT_EQ(preview("project", "notes.md").error(), "正在打开其他文档，请稍后再试");
  // The content is no PDF, but the attachment channel reports busy first: it shares the gate with
  // the document preview.
  const auto path = work_file("a.pdf", "x");
  record_attachment("conv-1", "pdf", path);
  EXPECT_EQ(call("chat_prepare_attachment_pdf", {{"conversationId", "conv-1"}, {"attachmentId", "pdf"}}).error(),
            "正在打开其他文档，请稍后再试");
  // Frees one slot, and the same request now gets as far as the binding check.
  second.reset();
  EXPECT_EQ(preview("project", "notes.md").error(), "请先为当前会话绑定项目文件夹");
}

TEST_F(Previews, OfficeNeedsTheHarnessRuntime) {
  const auto project = bind_project();
  write_bytes(project / "deck.docx", docx_bytes("hello"));
  EXPECT_EQ(preview("project", "deck.docx").error(), "本机暂未提供 Office 预览组件");
}

// The script drains its input, so the side sending the document does not hit a closed pipe. Its
// printf halves the percent signs and prints a header and an end marker, just enough to pass as a
// PDF.
TEST_F(Previews, DocxIsConvertedByTheHarnessConverterAndCached) {
  // A stand-in Node.js that answers one PDF (the real converter runs in
  // OfficeConversion.RealDocxBecomesAPdf).
  const auto node = work_file("fake-node", "#!/bin/sh\ncat >/dev/null; printf '%%PDF-1.4\\n%%%%EOF'\n");
  // work_file writes a plain file; the script needs the execute permission before it can be
  // started as the runtime.
  fs::permissions(node, fs::perms::owner_all);
  install_harness_runtime(node);
  const auto project = bind_project();
  write_bytes(project / "brief.docx", docx_bytes("Velmora brief"));
  const auto answer = preview("project", "brief.docx");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["kind"], "pdf");
  // The cached file holds exactly what the script printed, so the converter's output is stored
  // unaltered.
  EXPECT_EQ(test::read_file_text(answer.value["path"].get<std::string>()), "%PDF-1.4\n%%EOF");
}

TEST_F(Previews, AttachmentPdfChannel) {
  const auto pdf = pdf_bytes();
  const auto path = work_file("Report.PDF", std::string(pdf.begin(), pdf.end()));
  record_attachment("conv-1", "att", path);
  record_attachment("conv-1", "docx", work_file("a.docx", "PK"));
  record_attachment("conv-1", "ppt", work_file("a.ppt", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
  const auto answer = call("chat_prepare_attachment_pdf", {{"conversationId", "conv-1"}, {"attachmentId", "att"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["fileName"], "Report.PDF");
  // The answer points to a copy with the same bytes, not to the uploaded file itself.
  EXPECT_NE(answer.value["path"].get<std::string>(), path.string());
  EXPECT_EQ(read_bytes(answer.value["path"].get<std::string>()), pdf);
  EXPECT_EQ(call("chat_prepare_attachment_pdf", {{"conversationId", "conv-1"}, {"attachmentId", "docx"}}).error(),
            "当前附件不能通过文档转换通道打开。");
  // A .ppt may use this channel and fails for want of the converter; the .docx above is refused
  // for its type.
  EXPECT_EQ(call("chat_prepare_attachment_pdf", {{"conversationId", "conv-1"}, {"attachmentId", "ppt"}}).error(),
            "当前安装包缺少 Office 转换组件。");
  EXPECT_EQ(call("chat_prepare_attachment_pdf", {{"conversationId", "conv-1"}, {"attachmentId", "att"}}, "note_1").error(),
            "当前窗口不能读取对话附件");
}

TEST(PreviewCache, PrunesTheOldestToStayUnderItsLimits) {
  test::TempDir dir;
  const auto cache = dir / "cache";
  fs::create_directories(cache);
  for (int i = 0; i < 64; ++i) {
    // The names have the shape of real cache entries, 64 hex digits and .pdf, since pruning leaves
    // files with other names alone.
    const std::string name = core::to_hex_lower(core::sha256(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)})) + ".pdf";
    write_bytes(cache / name, pdf_bytes());
    // Entry i is dated one second after entry i - 1, so entry 0 is the oldest and the order does
    // not depend on how fast the loop runs.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache / name).c_str(), times, 0), 0);
  }
  std::ofstream(cache / "keep-me.txt") << "other";
  const std::string oldest = core::to_hex_lower(core::sha256(std::vector<std::uint8_t>{0})) + ".pdf";
  // The extra object makes these bytes new, so this is a 65th PDF and one has to go.
  auto stored =
      store_preview_pdf(cache, pdf_bytes("2 0 obj\n<<>>\nendobj\n"), "conv", velmora::test::kept(), test_random());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_FALSE(fs::exists(cache / oldest));
  EXPECT_TRUE(fs::exists(cache / "keep-me.txt"));
  std::size_t count = 0;
  // The comparison adds 1 for each PDF, which leaves keep-me.txt out of the count.
  for (const auto& entry : fs::directory_iterator(cache)) count += entry.path().extension() == ".pdf";
  EXPECT_EQ(count, 64u);

  // The folder now holds 265 entries: 64 PDFs, keep-me.txt and 200 strangers. Pruning does not
  // touch the strangers, so it cannot make room and storing fails.
  for (int i = 0; i < 200; ++i) std::ofstream(cache / ("other-" + std::to_string(i))) << "";
  EXPECT_EQ(store_preview_pdf(cache, pdf_bytes("3 0 obj\n<<>>\nendobj\n"), "conv", velmora::test::kept(), test_random())
                .error(),
            "文档预览缓存已满");
  // The cache is still full, but the answer is about the bytes, so they are validated before any
  // room is sought.
  EXPECT_EQ(
      store_preview_pdf(cache, std::vector<std::uint8_t>{'x'}, "conv", velmora::test::kept(), test_random()).error(),
      "未能读取有效的 PDF 预览");
}

// A renderer standing in for Rhino: counts its renders and answers a PNG.
class PictureRenderer final : public RhinoPreviewRenderer {
 public:
  bool installed(int major) const override { return major == 8; }
  core::Result<std::vector<std::uint8_t>> render(const fs::path& snapshot, int major) override {
    ++renders;
    // The version comes from the header written by model_bytes, so this also checks that it was
    // parsed and passed on.
    EXPECT_EQ(major, 8);
    // The renderer is handed a file path, and the file must still be there while it runs.
    EXPECT_TRUE(fs::exists(snapshot));
    return png_bytes(4, 3);
  }
  int renders = 0;
};

// Sets up one model in conv-1's generated folder and the scope that decides which paths count as
// models. Tests call the job with their own renderer, so no installed Rhino is needed.
class RhinoPreviews : public AttachmentTest {
 protected:
  RhinoPreviews() {
    model_ = data_dir() / "generated" / "chat" / "conv-1" / "model.3DM";
    write_bytes(model_, model_bytes());
    // The scope holds normalised paths, the same form the model path is given before the two are
    // compared.
    auto generated = normalize_preview_path((data_dir() / "generated" / "chat").string());
    scope_.generated_chat_dir = *generated;
    scope_.output_roots = {*generated};
    scope_.harness_working_dir = *normalize_preview_path((data_dir() / "harness" / "working-directories" / "abc").string());
    cache_ = data_dir() / "cache";
  }
  static std::vector<std::uint8_t> model_bytes() {
    // After the signature comes the version, right-aligned in eight characters: seven spaces and
    // an 8.
    const std::string text = std::string(kRhinoFileSignature) + "       8 model body";
    return {text.begin(), text.end()};
  }
  // Recomputes the cache name independently of the code under test, so tests can place files in a
  // slot beforehand and predict where a picture lands.
  std::string key() const {
    core::Sha256 digest;
    const std::string conversation = "conv-1";
    digest.update({reinterpret_cast<const std::uint8_t*>(conversation.data()), conversation.size()});
    // The zero byte separates id and model. Without it, "conv-1" followed by "23" would hash the
    // same as "conv-12" followed by "3".
    const std::uint8_t zero = 0;
    digest.update({&zero, 1});
    digest.update(model_bytes());
    return core::to_hex_lower(digest.finish());
  }
  fs::path model_;
  RhinoModelScope scope_;
  // Not created by the constructor: tests that place files in it create it first, the others leave
  // that to the job.
  fs::path cache_;
};

TEST_F(RhinoPreviews, RendersOnceAndSkipsDamagedSlots) {
  fs::create_directories(cache_);
  // Occupies the first slot with something that is not a PNG.
  std::ofstream(cache_ / (key() + ".png")) << "truncated";
  PictureRenderer renderer;
  auto first =
      rhino_preview_job("conv-1", model_.string(), scope_, velmora::test::kept(), cache_, renderer, test_random());
  ASSERT_TRUE(first.has_value()) << first.error();
  // The damaged slot is passed over, not overwritten: the picture goes to the next name, and the
  // old content is checked further down.
  EXPECT_EQ(**first, cache_ / (key() + "-1.png"));
  auto second =
      rhino_preview_job("conv-1", model_.string(), scope_, velmora::test::kept(), cache_, renderer, test_random());
  // The second call must also step over the damaged slot and find the picture behind it, without
  // rendering again.
  EXPECT_EQ(**second, **first);
  EXPECT_EQ(renderer.renders, 1);
  EXPECT_EQ(test::read_file_text(cache_ / (key() + ".png")), "truncated");
  // Another conversation's request for the same file is no model of its own.
  EXPECT_EQ(
      *rhino_preview_job("conv-2", model_.string(), scope_, velmora::test::kept(), cache_, renderer, test_random()),
      std::nullopt);
}

// Renders while the process may write files of a few bytes only: the
// picture's file is created, its bytes cannot be written.
class CappedWritesRenderer final : public RhinoPreviewRenderer {
 public:
  // Undoes the cap even when a test ends early; otherwise the tests after it would run with the
  // 16-byte limit.
  ~CappedWritesRenderer() override { lift(); }
  bool installed(int major) const override { return major == 8; }
  core::Result<std::vector<std::uint8_t>> render(const fs::path&, int) override {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    rlimit capped = saved_;
    // Lowers just the soft limit. With the hard limit unchanged, the process may raise it again.
    capped.rlim_cur = 16;
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    // Set once both changes are made; lift does nothing without it.
    capped_ = true;
    return png_bytes(4, 3);
  }
  // Runs from the test and again from the destructor; the flag makes the second call do nothing.
  void lift() {
    if (!capped_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Restored after the limit. In the other order, a write in between could raise the signal with
    // its default action and end the process.
    std::signal(SIGXFSZ, previous_signal_);
    capped_ = false;
  }

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = SIG_DFL;
  bool capped_ = false;
};

TEST_F(RhinoPreviews, APictureThatCannotBeWrittenIsAWriteFailure) {
  CappedWritesRenderer renderer;
  auto stored =
      rhino_preview_job("conv-1", model_.string(), scope_, velmora::test::kept(), cache_, renderer, test_random());
  // Lifted before any check, because the limit covers the whole process, including any report file
  // gtest writes.
  renderer.lift();
  ASSERT_FALSE(stored.has_value());
  // 27 is EFBIG on Linux, so the message passes on the cause of the failed write.
  EXPECT_EQ(stored.error(), "写入模型预览缓存失败：File too large (os error 27)");
  // Nothing half-written stays in the cache.
  for (const auto& entry : fs::directory_iterator(cache_)) ADD_FAILURE() << entry.path();
}

TEST_F(RhinoPreviews, CacheEntriesMustBeSmallWholePngs) {
  // 2048 pixels is the widest picture accepted as a cache entry; 2049 is refused.
  EXPECT_TRUE(model_preview_cache_entry(png_bytes(2048, 1)));
  EXPECT_FALSE(model_preview_cache_entry(png_bytes(2049, 10)));
  auto corrupt = png_bytes(64, 64);
  // The header still states valid dimensions, so a check that read just the header would accept
  // this file.
  corrupt.resize(corrupt.size() / 2);  // the pixel data ends half-way
  EXPECT_FALSE(model_preview_cache_entry(corrupt));
  EXPECT_FALSE(model_preview_cache_entry(std::vector<std::uint8_t>(32, 0)));
}

TEST_F(RhinoPreviews, AllSlotsDamagedIsAnError) {
  fs::create_directories(cache_);
  std::ofstream(cache_ / (key() + ".png")) << "bad";
  // The plain name and the suffixes -1 to -127 make 128 slots. With all of them damaged, the job
  // reports that instead of rendering into a further one.
  for (int i = 1; i < 128; ++i) std::ofstream(cache_ / (key() + "-" + std::to_string(i) + ".png")) << "bad";
  PictureRenderer renderer;
  EXPECT_EQ(rhino_preview_job("conv-1", model_.string(), scope_, velmora::test::kept(), cache_, renderer, test_random())
                .error(),
            kDamagedCacheText);
}

TEST_F(RhinoPreviews, ModelPathsOfTheConversation) {
  const auto path = [](const fs::path& p) { return *normalize_preview_path(p.string()); };
  const auto root = scope_.generated_chat_dir;
  // Subfolders are allowed here, unlike for generated documents, which must lie directly in the
  // conversation's folder.
  EXPECT_TRUE(is_rhino_model_path(scope_, "conv-1", path(root / "conv-1" / "deep" / "m.3dm")));
  EXPECT_FALSE(is_rhino_model_path(scope_, "conv-1", path(root / "conv-2" / "m.3dm")));
  EXPECT_FALSE(is_rhino_model_path(scope_, "conv-1", path(root / "conv-1" / "m.3dmx")));
  EXPECT_FALSE(is_rhino_model_path(scope_, "conv-1", path(root / "conv-1" / ".3dm")));
  // An id with a dot is not accepted for the generated folder, but the harness working folder on
  // the next line does not depend on the id.
  EXPECT_FALSE(is_rhino_model_path(scope_, "conv.1", path(root / "conv.1" / "m.3dm")));
  EXPECT_TRUE(is_rhino_model_path(scope_, "conv.1", path(scope_.harness_working_dir / "m.3dm")));
  EXPECT_FALSE(is_rhino_model_path(scope_, "conv-1", path(scope_.harness_working_dir.parent_path() / "other" / "m.3dm")));
  RhinoModelScope rooted = scope_;
  // A project folder of "/" would make every model on the machine part of the project, so it
  // grants nothing.
  rooted.project_dir = fs::path("/");
  EXPECT_FALSE(is_rhino_model_path(rooted, "conv-1", fs::path("/srv/m.3dm")));
  rooted.project_dir = fs::path("/srv");
  EXPECT_TRUE(is_rhino_model_path(rooted, "conv-1", fs::path("/srv/a/m.3dm")));
}

TEST_F(RhinoPreviews, CommandAnswersCachedPicturesNullOrTheMissingRhino) {
  const auto cache = local_dir() / "chat-rhino-preview-v1";
  const auto ask = [&](const std::string& path, const std::string& window = "main") {
    return call("chat_rhino_model_preview", {{"conversationId", "conv-1"}, {"path", path}}, window);
  };
  EXPECT_EQ(ask(model_.string(), "note_1").error(), "无效的Velmora会话");
  // A path outside the scope is answered with null, not with an error.
  EXPECT_TRUE(ask((data_dir() / "elsewhere.3dm").string()).value.is_null());
  // The path is accepted this time and nothing is cached, so the request gets as far as looking
  // for Rhino 8.
  EXPECT_EQ(ask(model_.string()).error(), "未检测到 Rhino 8。请确认此版本已安装。");
  // With a valid picture in place the same request succeeds without Rhino, so the cache is
  // consulted before the installation.
  write_bytes(cache / (key() + ".png"), png_bytes(8, 8));
  const auto cached = ask(model_.string());
  ASSERT_TRUE(cached.ok) << cached.error();
  EXPECT_EQ(cached.value, (cache / (key() + ".png")).string());
}

}  // namespace
}  // namespace velmora::attachments::testing
