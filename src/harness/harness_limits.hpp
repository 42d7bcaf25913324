/*
 * Gives the bridge's waits their defaults, from 4 seconds to 11 minutes, and a struct whose
 * members start from them, so lowering a member changes one state's waits and leaves the constants
 * alone. The local project run constants have no member there, so a changed HarnessLimits does not
 * reach them.
 */
#pragma once
// Every time limit of the harness bridge, named once. The managed state
// carries a copy (HarnessState::limits) so tests shorten them.
#include <chrono>

namespace velmora::harness {

using std::chrono::milliseconds;

inline constexpr milliseconds kChatFirstAnswerLimit{15'000};
inline constexpr milliseconds kChatAcknowledgeLimit{4'000};
inline constexpr milliseconds kHostAnswerLimit{65'000};
// host_answer_limit picks this for the plug-in calls and installs it lists; plugin_project_event
// gets 5 s, the rest 65 s.
inline constexpr milliseconds kHostLongAnswerLimit{660'000};
inline constexpr milliseconds kHostProjectEventLimit{5'000};
inline constexpr milliseconds kLocalToolLimit{105'000};
inline constexpr milliseconds kLocalProjectRunDefaultLimit{150'000};
inline constexpr milliseconds kLocalProjectRunMaxTimeout{600'000};
inline constexpr milliseconds kLocalProjectRunGrace{30'000};
inline constexpr milliseconds kAppAccessAnswerLimit{300'000};
inline constexpr milliseconds kBlenderProbeLimit{12'000};
inline constexpr milliseconds kPluginInstallConfirmLimit{300'000};
inline constexpr milliseconds kAttachmentReceiptLimit{180'000};

struct HarnessLimits {
  milliseconds chat_first_answer = kChatFirstAnswerLimit;
  milliseconds chat_acknowledge = kChatAcknowledgeLimit;
  // Spelled out here: send_harness_cancel's own default, kCancelTimeLimit, is a separate constant.
  milliseconds cancel = std::chrono::milliseconds{4'000};
  milliseconds host_answer = kHostAnswerLimit;
  milliseconds host_long_answer = kHostLongAnswerLimit;
  milliseconds host_project_event = kHostProjectEventLimit;
  milliseconds local_tool = kLocalToolLimit;
  milliseconds app_access_answer = kAppAccessAnswerLimit;
  milliseconds blender_probe = kBlenderProbeLimit;
  milliseconds plugin_install_confirm = kPluginInstallConfirmLimit;
  milliseconds attachment_receipt = kAttachmentReceiptLimit;
};

}  // namespace velmora::harness
