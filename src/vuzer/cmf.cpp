/*
 * Supplies model bytes that match a known size and SHA-256, and turns the first sheet of a
 * workbook into a dense grid of text. For a model, the table built from the folders and the
 * shipped digests is consulted first, then the local copy, and only then the network. Downloaded
 * bytes are checked in memory before they reach the disk, and a process-wide lock covers the whole
 * sequence from check to rename.
 */
#include "vuzer/cmf.hpp"

#include <fstream>
#include <map>

#include "attachments/office/spreadsheet_package.hpp"
#include "attachments/office/xlsx_workbook.hpp"
#include "core/bytes.hpp"
#include "core/json/parse.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/sha.hpp"
#include "net/http_client.hpp"
#include "net/http_status_text.hpp"
#include "platform/durable_files.hpp"
#include "vuzer/download_base.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

// One row more than the 1000 parts named in the error text.
constexpr std::size_t kMaxBomRows = 1'001;
constexpr std::size_t kMaxBomColumns = 100;
constexpr std::size_t kMaxRedirects = 5;

// One lock for the whole process, created on first use.
core::PoisonableMutex& model_lock() {
  static core::PoisonableMutex lock;
  return lock;
}

std::string digest_of(std::span<const std::uint8_t> bytes) { return core::to_hex_lower(core::sha256(bytes)); }

// An empty file gives an empty vector; nothing is returned only when the file can't be opened or a
// read goes wrong.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

core::Result<std::vector<std::uint8_t>> download(const CmfModels& models, const CmfModelEntry& entry) {
  const auto failed = [](std::string_view text) { return core::fail("下载 MobileSAM 失败：" + std::string(text)); };
  if (models.download_base.empty()) return failed("no model address is configured");
  net::ClientConfig config;
  config.total_timeout = models.request_timeout;
  config.max_redirects = kMaxRedirects;
  auto client = net::HttpClient::create(std::move(config));
  VELMORA_TRY(client);
  std::vector<std::uint8_t> body;
  auto request = net::get_request(models.download_base + "/resolve/" + std::string(kCmfModelRevision) + "/" + entry.file_name);
  request.on_head = [](long status, const net::HttpHeaders&) -> core::Result<void> {
    if (status < 200 || status > 299) return core::fail("HTTP status " + net::http_status_text(status));
    return {};
  };
  // One byte past the table size shows a longer body without reading it all.
  request.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    // For a size of 10 with 8 bytes held, room is 3: a chunk of 5 adds 3, the body reaches 11 and
    // the transfer is refused. The body thus never grows past size + 1, which keeps this
    // subtraction from wrapping.
    const std::size_t room = entry.size + 1 - body.size();
    const auto bytes = core::byte_span(chunk.substr(0, std::min(room, chunk.size())));
    body.insert(body.end(), bytes.begin(), bytes.end());
    if (body.size() > entry.size) return core::fail(std::string("MobileSAM 模型校验失败，请重试。"));
    return {};
  };
  request.max_body_bytes = entry.size + 1;
  auto response = (*client)->send(std::move(request));
  // Looked at before the response, so that an oversized body is reported as a failed check
  // whatever error the aborted transfer produced.
  if (body.size() > entry.size) return core::fail(std::string("MobileSAM 模型校验失败，请重试。"));
  if (!response) {
    const auto& error = response.error();
    // A failure while reading the body of a 2xx answer passes on its own message; other failures
    // get the download prefix.
    if (error.stage == net::NetworkStage::body && error.response_status >= 200 && error.response_status <= 299) {
      return core::fail(error.message);
    }
    return failed(error.message);
  }
  // An entry without a digest fails here as well, since an empty string never equals 64 hex
  // digits.
  if (body.size() != entry.size || digest_of(body) != entry.sha256) {
    return core::fail(std::string("MobileSAM 模型校验失败，请重试。"));
  }
  return body;
}

}  // namespace

CmfModels cmf_models(const fs::path& app_data_dir, const fs::path& resource_dir, const platform::EnvLookup& env) {
  CmfModels models{app_data_dir / "cmf-models" / std::string(kCmfModelRevision),
                   {CmfModelEntry{"mobile_sam_image_encoder.onnx", 28'157'093, {}},
                    CmfModelEntry{"sam_mask_decoder_single.onnx", 16'501'323, {}}},
                   download_base(env, kCmfModelBaseVariable)};
  // Each early return below leaves digests empty. The table stays usable for names and sizes, but
  // no model can then pass verification.
  if (resource_dir.empty()) return models;
  std::ifstream file(resource_dir / kCmfDigestsFile, std::ios::binary);
  if (!file) return models;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto document = core::parse_json(text);
  if (!document || !document->is_object()) return models;
  for (auto& entry : models.entries) {
    const auto digest = document->find(entry.file_name);
    // Only the length is checked. The digest must be written in lower case, because it is compared
    // with lower-case hex.
    if (digest != document->end() && digest->is_string() && digest->get_ref<const std::string&>().size() == 64) {
      entry.sha256 = digest->get<std::string>();
    }
  }
  return models;
}

// Compares sizes only, which avoids hashing large files; the digest is checked when cmf_read_model
// reads the model.
bool cmf_models_installed(const CmfModels& models) {
  for (const auto& entry : models.entries) {
    std::error_code error;
    const auto size = fs::file_size(models.folder / entry.file_name, error);
    if (error || size != entry.size) return false;
  }
  return true;
}

core::Result<std::vector<std::uint8_t>> cmf_read_model(const CmfModels& models, std::uint64_t index, bool download_allowed) {
  if (index > 1) return core::fail(std::string("未知的 CMF 模型"));
  const CmfModelEntry& entry = models.entries[index];
  // Held until return, so a second caller waits and then finds the file the first one installed
  // instead of downloading it again.
  auto guard = model_lock().lock();
  if (!guard) return core::fail(std::string("CMF 模型安装暂不可用"));
  const fs::path target = models.folder / entry.file_name;
  std::error_code error;
  if (fs::file_size(target, error) == entry.size && !error) {
    // A local copy of the right size but the wrong digest is not an error: it falls through to the
    // download and is replaced.
    if (auto bytes = read_whole(target); bytes && bytes->size() == entry.size && !entry.sha256.empty() &&
                                         digest_of(*bytes) == entry.sha256) {
      return std::move(*bytes);
    }
  }
  if (!download_allowed) return core::fail(std::string("本地模型尚未安装或文件校验失败。"));
  auto body = download(models, entry);
  VELMORA_TRY(body);
  fs::create_directories(models.folder, error);
  if (error) return core::fail(error.message());
  // The temporary file sits beside its target, for example "mobile_sam_image_encoder.downloading",
  // so the rename stays within one folder and a partly written file never bears the model's name.
  const fs::path temporary = fs::path(target).replace_extension("downloading");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(body->data()), static_cast<std::streamsize>(body->size()));
    if (!file.flush()) return core::fail(std::error_code(errno, std::generic_category()).message());
  }
  if (const auto moved = platform::rename_replacing(temporary, target); moved) return core::fail(moved.message());
  return body;
}

core::Result<std::vector<std::vector<std::string>>> cmf_read_bom(std::string_view workbook) {
  if (workbook.size() > kMaxBomBytes) return core::fail(std::string("BOM 文件最大为 8 MB。"));
  // The package is bounded (entries, sizes, XML depth and cell counts) before it is parsed.
  auto bounded = attachments::office::read_spreadsheet_package(workbook, attachments::office::SpreadsheetPackageMode::Xlsx);
  VELMORA_TRY(bounded);
  auto book = attachments::office::XlsxWorkbook::open(workbook);
  VELMORA_TRY(book);
  if (book->sheets().empty()) return core::fail(std::string("BOM 没有可读的工作表。"));
  auto cells = book->read_cells(book->sheets().front());
  VELMORA_TRY(cells);
  std::vector<std::vector<std::string>> rows;
  if (cells->empty()) return rows;
  // Finds the smallest rectangle that holds all cells. Cells in rows 3 to 5 and columns 2 to 4
  // give a 3 by 3 grid, with the cell at row 4, column 3 stored in rows[1][1]. Empty rows and
  // columns before the data disappear.
  std::uint32_t top = UINT32_MAX, left = UINT32_MAX, bottom = 0, right = 0;
  for (const auto& cell : *cells) {
    top = std::min(top, cell.row);
    left = std::min(left, cell.column);
    bottom = std::max(bottom, cell.row);
    right = std::max(right, cell.column);
  }
  const std::size_t height = bottom - top + 1;
  const std::size_t width = right - left + 1;
  // Must precede the allocation: two cells far apart would otherwise ask for a huge, nearly empty
  // grid.
  if (height > kMaxBomRows || width > kMaxBomColumns) return core::fail(std::string("BOM 最多支持 1000 条部件和 100 列。"));
  rows.assign(height, std::vector<std::string>(width));
  // Positions without a cell stay empty strings, so every row has the same width.
  for (auto& cell : *cells) rows[cell.row - top][cell.column - left] = std::move(cell.value.text);
  return rows;
}

}  // namespace velmora::vuzer
