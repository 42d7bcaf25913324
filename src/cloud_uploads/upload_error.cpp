#include "cloud_uploads/upload_error.hpp"

namespace velmora::cloud_uploads {

ReferenceUploadError ReferenceUploadError::of(ReferenceUploadErrorKind kind, ReferenceUploadPhase phase) {
  ReferenceUploadError error;
  error.kind = kind;
  error.phase = phase;
  return error;
}

ReferenceUploadError ReferenceUploadError::status(long http_status, ReferenceUploadPhase phase) {
  ReferenceUploadError error = of(ReferenceUploadErrorKind::http_status, phase);
  error.http_status = static_cast<std::uint16_t>(http_status);
  return error;
}

ReferenceUploadError ReferenceUploadError::network_failure(std::optional<cloud::CloudTransportCategory> category,
                                                           bool fallback, ReferenceUploadPhase phase) {
  ReferenceUploadError error = of(ReferenceUploadErrorKind::network, phase);
  error.category = category;
  error.fallback = fallback;
  return error;
}

std::string_view phase_text(ReferenceUploadPhase phase) {
  switch (phase) {
    case ReferenceUploadPhase::prepare:
      return "准备参考图失败";
    case ReferenceUploadPhase::ticket:
      return "获取上传凭证失败";
    case ReferenceUploadPhase::upload:
      return "上传图片文件失败";
    case ReferenceUploadPhase::compatible_upload:
      return "参考图兼容上传失败";
  }
  return "准备参考图失败";
}

namespace {

std::string kind_text(const ReferenceUploadError& error) {
  switch (error.kind) {
    case ReferenceUploadErrorKind::network: {
      std::string text(error.category ? cloud::category_text(*error.category) : cloud::kInitializationText);
      if (error.fallback) text += "（已尝试备用网络路径）";
      return text;
    }
    case ReferenceUploadErrorKind::http_status:
      return (error.phase == ReferenceUploadPhase::upload ? "对象存储返回 HTTP " : "服务器返回 HTTP ") +
             std::to_string(error.http_status);
    case ReferenceUploadErrorKind::invalid_response:
      return "服务器响应无效";
    case ReferenceUploadErrorKind::invalid_ticket:
      return "上传凭证参数无效";
    case ReferenceUploadErrorKind::login_required:
      return "登录凭证不可用，请重新登录";
    case ReferenceUploadErrorKind::images_only:
      return "仅支持可读取的图片文件";
    case ReferenceUploadErrorKind::unreadable_media:
      return "无法读取或处理本地图片";
    case ReferenceUploadErrorKind::task_aborted:
      return "上传任务异常终止";
  }
  return "上传任务异常终止";
}

}  // namespace

std::string display_text(const ReferenceUploadError& error) {
  return std::string(phase_text(error.phase)) + "：" + kind_text(error);
}

}  // namespace velmora::cloud_uploads
