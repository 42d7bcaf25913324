#pragma once
// The desktop side of the CMF tools: the two segmentation model files (ONNX),
// verified by size and SHA-256 and downloaded on demand into the data
// folder's "cmf-models/<revision>", and BOM workbooks read as rows of text.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::vuzer {

inline constexpr std::string_view kCmfModelRevision = "0d3b403339b4674a82493d5e97964dd78089ddc8";
// The model repository's base address (see download_base.hpp), to which
// "resolve/<revision>/<file>" is added; without it nothing is downloaded.
inline constexpr std::string_view kCmfModelBaseVariable = "VELMORA_CMF_MODEL_BASE";
// The expected digests ship with the application: resources/vuzer/cmf-models.json,
// {"mobile_sam_image_encoder.onnx":"<sha256>","sam_mask_decoder_single.onnx":"<sha256>"}.
inline constexpr std::string_view kCmfDigestsFile = "vuzer/cmf-models.json";
inline constexpr std::uint64_t kMaxBomBytes = 8'388'608;

struct CmfModelEntry {
  std::string file_name;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex; empty: never valid
};

struct CmfModels {
  std::filesystem::path folder;  // <app data>/cmf-models/<revision>
  std::array<CmfModelEntry, 2> entries;
  std::string download_base;  // empty: no download address
  std::chrono::milliseconds request_timeout{180'000};
};

// The table with the digests of the resource folder (empty when it has none).
CmfModels cmf_models(const std::filesystem::path& app_data_dir, const std::filesystem::path& resource_dir,
                     const platform::EnvLookup& env);

bool cmf_models_installed(const CmfModels& models);
// Blocking; serialised process-wide by the model lock.
core::Result<std::vector<std::uint8_t>> cmf_read_model(const CmfModels& models, std::uint64_t index, bool download);
core::Result<std::vector<std::vector<std::string>>> cmf_read_bom(std::string_view workbook);

}  // namespace velmora::vuzer
