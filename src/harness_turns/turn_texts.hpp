/*
 * Holds the fixed Chinese messages for turn failures and a helper that wraps one as a failed
 * result. The registry and the size checks return the text itself as the error, so a caller has
 * only the text to tell cases apart, and one text may stand for several causes.
 */
#pragma once
// The user texts of a turn, each named once. A turn never retries: the texts
// that end in "不会重试" tell the front end not to retry by itself either.
#include <expected>
#include <string>
#include <string_view>

namespace velmora::harness_turns {

// A failure of any result type carrying one of these texts.
inline std::unexpected<std::string> fail_text(std::string_view text) {
  // Copies the view into an owned string. std::unexpected converts to a result of any value type,
  // so functions that return a bool and functions that return nothing can both use it.
  return std::unexpected<std::string>(std::string(text));
}

// Also the answer of most registry operations when the lock refuses, so it does not prove that
// this turn was cancelled.
inline constexpr std::string_view kStoppedText = "Zandel 会话已停止；不会重试";
// Covers an unknown request id, one that runs in another conversation and a turn closed for
// steering.
inline constexpr std::string_view kNoPendingCallText = "没有匹配的待处理 Zandel 工具调用";
inline constexpr std::string_view kInvalidRequestIdText = "无效的 Zandel 请求标识";
inline constexpr std::string_view kRequestIdUsedText = "Zandel 请求标识已使用；不会重复执行";
// Covers a full id memory, too many active turns and a conversation whose turn still runs.
inline constexpr std::string_view kCannotStartText = "无法开始新的 Zandel 会话";
inline constexpr std::string_view kAdmissionUnconfirmedText = "无法确认本地 Zandel 防重记录；本次未启动";
inline constexpr std::string_view kRunFolderText = "无法创建聊天运行目录，请检查应用数据目录是否可写。";
inline constexpr std::string_view kBusyConversationText = "请等当前任务结束，再更改工作树或代码变更。";
inline constexpr std::string_view kOversizeText = "Zandel 数据超过大小限制；不会重试";
inline constexpr std::string_view kSteeringLimitText = "当前任务的追加需求已达上限";
inline constexpr std::string_view kSteeringInvalidText = "追加需求为空或超过长度限制";
inline constexpr std::string_view kSteeringPartsText = "追加消息包含无效的附件内容";
inline constexpr std::string_view kWindowClosedText = "Zandel 会话窗口已关闭；不会重试";
inline constexpr std::string_view kOutOfOrderText = "Zandel 返回了无效或乱序的消息；不会重试";
inline constexpr std::string_view kTimedOutText = "Zandel 等待超时；不会重试";
inline constexpr std::string_view kWorkerExitedText = "Zandel 进程已退出；不会重试";
inline constexpr std::string_view kWorkerFailedText = "Zandel 进程报告失败；不会重试";
inline constexpr std::string_view kInputClosedText = "Zandel 输入已关闭；不会重试";
inline constexpr std::string_view kRuntimeMissingText = "Zandel 会话运行组件不可用";
inline constexpr std::string_view kStartFailedPrefix = "无法启动 Zandel 会话：";
inline constexpr std::string_view kUsageContextText = "无效的 Zandel 模型用量分类或工具声明";
inline constexpr std::string_view kWalletSwitchedText = "钱包账户已切换，自动化任务已中止。";
inline constexpr std::string_view kOtherReceiptText = "模型返回了其他请求的回执";
inline constexpr std::string_view kSteeringOverflowText =
    "追加需求超过本轮上下文容量，本轮已停止。请缩短内容或减少附件后重新发送。";
inline constexpr std::string_view kImageReceiptText = "无效或超限的窗口或视口图像回执";
inline constexpr std::string_view kImageDataText = "窗口或视口图像数据无效";
inline constexpr std::string_view kChangeRecordText = "变更记录格式有误";

}  // namespace velmora::harness_turns
