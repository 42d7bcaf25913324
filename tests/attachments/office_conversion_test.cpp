/*
 * Checks the conversion of Word documents to PDF, from refused input through converter failures to
 * a real run. Most tests put a shell script where the runtime's Node.js belongs, so exit code,
 * output and delay can be set at will. The last test links the real Node.js and uses the shipped
 * script, and it needs both Node.js and LibreOffice on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "attachments/office_to_pdf.hpp"
#include "attachments/preview_kind.hpp"
#include "office_documents.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::attachments {
namespace {

namespace fs = std::filesystem;

const platform::EnvLookup kNoEnvironment = [](std::string_view) { return std::optional<std::string>(); };

// A harness runtime whose "node" is a shell script standing in for the
// converter, for the ways a conversion fails.
class FakeConverter : public ::testing::Test {
 protected:
  void with_converter(const std::string& body) {
    std::ofstream(dir_ / std::string(kOfficeScriptName)) << "// unused by the stand-in\n";
    const auto node = dir_ / "node";
    std::ofstream(node) << "#!/bin/sh\n" << body << "\n";
    // The execute permission is what lets the system start the script through its "#!/bin/sh"
    // line.
    fs::permissions(node, fs::perms::owner_all);
  }
  core::Result<std::vector<std::uint8_t>> convert(const std::vector<std::uint8_t>& document, ConversionLimits limits = {}) {
    return convert_office_to_pdf(::velmora::test::process_tree(),
                                 document, dir_.path(), "docx", kNoEnvironment, limits);
  }
  test::TempDir dir_;
};

TEST_F(FakeConverter, RefusesDocumentsThatAreNotTheirFormat) {
  // In printf "%%" prints one percent sign, so the output is "%PDF-1.4", a newline and "%%EOF".
  // The cat first drains the input, so the document can be written to the pipe in full.
  with_converter("cat >/dev/null; printf '%%PDF-1.4\\n%%%%EOF'");
  const auto compound = testing::compound_file_bytes();
  EXPECT_EQ(convert_office_to_pdf(::velmora::test::process_tree(),
                                  compound, dir_.path(), "docx", kNoEnvironment).error(), kNotOfficeFileText);
  EXPECT_EQ(convert_office_to_pdf(::velmora::test::process_tree(),
                                  testing::zip_bytes(), dir_.path(), "doc", kNoEnvironment).error(), kNotOfficeFileText);
  // An xlsx is a ZIP package too, so the leading bytes fit; the format itself is not one this
  // conversion takes.
  EXPECT_EQ(convert_office_to_pdf(::velmora::test::process_tree(),
                                  testing::zip_bytes(), dir_.path(), "xlsx", kNoEnvironment).error(), kNotOfficeFileText);
  auto oversize = testing::zip_bytes();
  // The added bytes are zeros behind an unchanged beginning, so size is the sole reason for
  // refusal; one byte less, at the limit itself, converts.
  oversize.resize(kMaxOfficeConversionInput + 1);
  EXPECT_EQ(convert(oversize).error(), kNotOfficeFileText);
  oversize.resize(kMaxOfficeConversionInput);
  EXPECT_TRUE(convert(oversize).has_value());
}

TEST_F(FakeConverter, FailurePaths) {
  with_converter("cat >/dev/null; exit 1");
  EXPECT_EQ(convert(testing::zip_bytes()).error(), kConversionFailedText);
  with_converter("cat >/dev/null; head -c 2000 /dev/zero");
  EXPECT_EQ(convert(testing::zip_bytes(), {.max_output = 1000}).error(), kConversionFailedText);
  // A clean exit is not enough: the output is checked too, and has an error text of its own.
  with_converter("cat >/dev/null; printf 'not a pdf'");
  EXPECT_EQ(convert(testing::zip_bytes()).error(), kInvalidPdfText);
  // exec makes sleep take over the shell's process, so stopping the converter leaves no child
  // behind. The 200 ms limit ends it long before its 600 seconds.
  with_converter("exec sleep 600");
  EXPECT_EQ(convert(testing::zip_bytes(), {.time_limit = std::chrono::milliseconds(200)}).error(), kConversionTimeoutText);
  fs::remove(dir_ / std::string(kOfficeScriptName));
  EXPECT_EQ(convert(testing::zip_bytes()).error(), kNoOfficeConverterText);
}

TEST_F(FakeConverter, ConverterSeesOnlyTheDocumentAndTheKeptVariables) {
  // The stand-in records its environment as it was given, its arguments and
  // its input.
  with_converter("tr '\\000' '\\n' < /proc/$$/environ > \"$TMPDIR/env\"; echo \"$2\" > \"$TMPDIR/args\"; "
                 "cat > \"$TMPDIR/in\"; printf '%%PDF-1.4\\n%%%%EOF'");
  const std::string tmp = dir_.path().string();
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "TMPDIR") return tmp;
    // These have values to hand over, so their absence from the record shows they were held back,
    // not merely unset.
    if (name == "SECRET" || name == "PATH") return "leaked";
    return std::nullopt;
  };
  const auto document = testing::zip_bytes();
  auto pdf = convert_office_to_pdf(::velmora::test::process_tree(), document, dir_.path(), "docx", env);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  // Comparing the whole file means any additional variable fails the test.
  EXPECT_EQ(test::read_file_text(dir_ / "env"), "TMPDIR=" + tmp + "\n");
  EXPECT_EQ(test::read_file_text(dir_ / "args"), "--chat-preview-docx\n");
  EXPECT_EQ(test::read_file_text(dir_ / "in"), std::string(document.begin(), document.end()));
}

// The shipped script with Node.js and LibreOffice, on a small DOCX.
TEST(OfficeConversion, RealDocxBecomesAPdf) {
  test::TempDir runtime;
  fs::copy_file(VELMORA_OFFICE_SCRIPT, runtime / std::string(kOfficeScriptName));
  fs::create_symlink("/usr/bin/node", runtime / "node");
  // Kept apart from the runtime folder, so the final emptiness check sees just what the conversion
  // left behind.
  test::TempDir tmp;
  const std::string tmp_dir = tmp.path().string();
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    // HOME points there as well, so a profile written under the home folder would also show up in
    // that check.
    if (name == "TMPDIR" || name == "HOME") return tmp_dir;
    return std::nullopt;
  };
  // LibreOffice's first start in a fresh profile is slow on a busy machine:
  // the limit here is generous, the failure paths above test the limit.
  auto pdf = convert_office_to_pdf(::velmora::test::process_tree(), testing::docx_bytes("Velmora preview"), runtime.path(), "docx", env,
                                   {.time_limit = std::chrono::minutes(5)});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_TRUE(validate_pdf_bytes(*pdf).has_value());
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // the script's private folder is gone
}

}  // namespace
}  // namespace velmora::attachments
