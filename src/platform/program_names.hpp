#pragma once
// The names of programs and files that differ between systems, in one place.
#include <string_view>

namespace velmora::platform {

// The Node.js executable shipped beside the harness worker.
inline constexpr std::string_view kNodeExecutable = "node";
// The tools a rendered video is made with, looked up on PATH (the Windows
// "ffmpeg.exe" and "python.exe").
inline constexpr std::string_view kFfmpegExecutable = "ffmpeg";
inline constexpr std::string_view kPythonExecutable = "python3";
// The computer-use helper of the harness, relative to the harness runtime folder.
inline constexpr std::string_view kComputerUseHelper = "cua/zandel-cua-linux";

// The variables the Office converter keeps from the application's
// environment (Windows: SystemRoot, WINDIR, TEMP, TMP, USERPROFILE,
// LOCALAPPDATA, APPDATA); everything else, PATH included, is left out.
inline constexpr std::string_view kConverterEnvironment[] = {"TMPDIR", "TEMP", "TMP", "HOME", "XDG_DATA_HOME",
                                                             "XDG_STATE_HOME"};

// The variables the harness features host keeps from the application's
// environment (Windows: SystemRoot, WINDIR, TEMP, TMP, USERPROFILE,
// LOCALAPPDATA, APPDATA, ProgramFiles, ProgramFiles(x86)); PATH is left out.
inline constexpr std::string_view kFeaturesHostEnvironment[] = {"TMPDIR", "TEMP", "TMP", "HOME", "XDG_DATA_HOME",
                                                                "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

// The code editor's fixed install places, tried before its launcher on PATH
// (the Windows "Code.exe" folders and "code.cmd").
inline constexpr std::string_view kCodeEditorInstallPaths[] = {"/usr/share/code/code", "/usr/bin/code",
                                                               "/snap/bin/code"};
inline constexpr std::string_view kCodeEditorLauncher = "code";

// The local model server: its program (started with "serve"), first through
// the search path, then at its usual install places; and the installer the
// local vision model runs when neither starts (the Windows form is winget).
inline constexpr std::string_view kOllamaExecutable = "ollama";
inline constexpr std::string_view kOllamaInstallPaths[] = {"/usr/local/bin/ollama", "/usr/bin/ollama"};
inline constexpr std::string_view kOllamaInstaller = "velmora-ollama-installer";

}  // namespace velmora::platform
