#pragma once
// The names of programs and files that differ between systems, in one place.
#include <cstddef>
#include <string_view>

namespace velmora::platform {

// The folder an update is unpacked into beside the installed tree's
// share/velmora: this prefix and six letters or digits (mkdtemp's XXXXXX).
inline constexpr std::string_view kUpdateStagingPrefix = ".velmora-update-";
inline constexpr std::size_t kUpdateStagingSuffixLength = 6;

// pasta (the passt package), which joins a child's network namespace to the
// host's network.
inline constexpr std::string_view kPasta = "/usr/bin/pasta";

// The Node.js executable shipped beside the harness worker.
inline constexpr std::string_view kNodeExecutable = "node";
// The tools a rendered video is made with, looked up on PATH (the Windows
// "ffmpeg.exe" and "python.exe").
inline constexpr std::string_view kFfmpegExecutable = "ffmpeg";
inline constexpr std::string_view kPythonExecutable = "python3";
// Blender (the Windows "blender.exe"): the program name looked up on PATH;
// the fixed places of packaged installs (snap, system-wide flatpak); the
// places under the user's home (user flatpak export under the XDG data
// folder, a Steam library, ~/.local/bin); and the folders whose "blender*/"
// sub-folders hold unpacked release archives (the newest wins).
inline constexpr std::string_view kBlenderExecutable = "blender";
inline constexpr std::string_view kBlenderSystemPaths[] = {"/snap/bin/blender",
                                                           "/var/lib/flatpak/exports/bin/org.blender.Blender"};
inline constexpr std::string_view kBlenderDataHomePaths[] = {"flatpak/exports/bin/org.blender.Blender",
                                                             "Steam/steamapps/common/Blender/blender"};
inline constexpr std::string_view kBlenderHomePaths[] = {".local/bin/blender"};
inline constexpr std::string_view kBlenderReleaseFolders[] = {"/opt"};
inline constexpr std::string_view kBlenderHomeReleaseFolders[] = {".local/opt", "Applications"};
// The shell that runs the Blender probe (the Windows PowerShell).
inline constexpr std::string_view kProbeShell = "/bin/sh";
// The media engines' own FFmpeg package under the engines folder (the
// Windows "ffmpeg-tools-n8.1-win64-gpl\bin\<tool>.exe").
inline constexpr std::string_view kFfmpegPackageFolder = "ffmpeg-tools-n8.1-linux64-gpl";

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
// The installer may change only the folder this variable names, where it
// installs (the server then at bin/ollama, tried after the search path),
// and the temporary folder TMPDIR names; both lie in the local data folder.
inline constexpr std::string_view kOllamaInstallFolderVariable = "VELMORA_OLLAMA_INSTALL_DIR";
inline constexpr std::string_view kOllamaInstallFolderName = "ollama";
inline constexpr std::string_view kOllamaInstallTemporaryName = "ollama-install-temp";

}  // namespace velmora::platform
