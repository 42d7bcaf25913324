#pragma once
// The failure of one reference upload: what went wrong (kind), in which step
// (phase), with the HTTP status or the transport category where they apply.
// The uploads queue, the signed uploads and the cloud shares all report it,
// and the front end sees its display text: phase text, "：", kind text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/failure_text.hpp"

namespace velmora::cloud_uploads {

enum class ReferenceUploadErrorKind {
  network,
  http_status,
  invalid_response,
  invalid_ticket,
  login_required,
  images_only,
  unreadable_media,
  task_aborted,
};

enum class ReferenceUploadPhase { prepare, ticket, upload, compatible_upload };

struct ReferenceUploadError {
  ReferenceUploadErrorKind kind = ReferenceUploadErrorKind::task_aborted;
  ReferenceUploadPhase phase = ReferenceUploadPhase::prepare;
  std::uint16_t http_status = 0;  // for http_status
  // For network; none is the twelfth category, a client that could not be built.
  std::optional<cloud::CloudTransportCategory> category;
  bool fallback = false;  // for network: the fallback route was tried too

  static ReferenceUploadError of(ReferenceUploadErrorKind kind, ReferenceUploadPhase phase);
  static ReferenceUploadError status(long http_status, ReferenceUploadPhase phase);
  static ReferenceUploadError network_failure(std::optional<cloud::CloudTransportCategory> category, bool fallback,
                                              ReferenceUploadPhase phase);

  friend bool operator==(const ReferenceUploadError&, const ReferenceUploadError&) = default;
};

// "准备参考图失败" / "获取上传凭证失败" / "上传图片文件失败" / "参考图兼容上传失败".
std::string_view phase_text(ReferenceUploadPhase phase);
// The phase text, "：" and the kind's text, e.g. "上传图片文件失败：对象存储返回 HTTP 403".
std::string display_text(const ReferenceUploadError& error);

}  // namespace velmora::cloud_uploads
