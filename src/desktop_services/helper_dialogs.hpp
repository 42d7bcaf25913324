#pragma once
// Inside this target only: the dialogs shown by zenity or kdialog, found on
// the PATH of the environment; nothing (not offered) when neither is there
// or the environment names no display.
#include <chrono>
#include <optional>

#include "platform/dialogs.hpp"
#include "platform/known_folders.hpp"
#include "platform/stop_signal.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::desktop_services {

class HelperDialogs {
 public:
  // `closing`, when raised, ends a helper that is showing a dialog: its
  // caller gets `platform::kDialogsClosed`. The helpers are started on
  // `tree` (which outlives the dialogs).
  HelperDialogs(platform::ProcessTree& tree, platform::EnvLookup environment, std::chrono::seconds limit,
                const platform::StopSignal* closing)
      : tree_(tree), environment_(std::move(environment)), limit_(limit), closing_(closing) {}

  // Nothing when no helper program is installed.
  std::optional<core::Result<platform::DialogAnswer>> pick_folder(const platform::FolderPickRequest& request) const;
  std::optional<core::Result<platform::DialogAnswer>> open_file(const platform::OpenFileRequest& request) const;
  std::optional<core::Result<platform::DialogAnswer>> save_file(const platform::SaveFileRequest& request) const;
  std::optional<core::Result<platform::ConfirmChoice>> confirm(const platform::ConfirmRequest& request) const;

 private:
  platform::ProcessTree& tree_;
  platform::EnvLookup environment_;
  std::chrono::seconds limit_;
  const platform::StopSignal* closing_;
};

}  // namespace velmora::desktop_services
