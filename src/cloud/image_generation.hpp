#pragma once
// The body of generate_cloud_images: the request's checks, its references
// and mask made sendable, one POST to the service, the refusal of a mask the
// service did not confirm, and the run's timing (a console line and a record
// in logs/canvas-image-timing.log) once the request was made.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "cloud/image_generation_records.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

inline constexpr std::chrono::seconds kImageGenerationLimit{900};
inline constexpr std::size_t kMaxModelBytes = 200;
inline constexpr std::size_t kMaxPromptBytes = 50'000;
inline constexpr std::size_t kMaxImageCount = 4;
inline constexpr std::size_t kMaxReferenceImages = 32;
inline constexpr std::string_view kMaskUnconfirmedText =
    "mask_unsupported: 云端服务未确认 Mask 已应用；该结果已拒绝，未按普通生图回退";

core::Result<CloudImageGenerationResult> run_cloud_image_generation(const shell::AppHandle& app,
                                                                    CloudImageGenerationRequest request);

}  // namespace velmora::cloud
