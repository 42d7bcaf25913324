#pragma once
// Every data folder the program has run on for this user, kept in one
// owner-only list outside every data folder (a run on any folder finds it):
// in the secrets folder of the user's local data folder for the program,
// which no confined child sees. Each run adds its own; the program keeps the
// secrets of every folder listed (and of the default one) from its children,
// not only those of the folder it runs on.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::storage {

inline constexpr std::string_view kKnownDataFoldersName = "data-folders.txt";

// <local_data_root>/private: where the list lives (`local_data_root` is the
// user's local data folder for the program, ~/.local/state/<identifier>,
// whatever data folder this run has).
std::filesystem::path known_data_folders_folder(const std::filesystem::path& local_data_root);

// The folders listed (absolute paths, one a line); nothing is written.
std::vector<std::filesystem::path> known_data_folders(const std::filesystem::path& local_data_root);

// The folders listed, with `data_folder` added
// (and the list stored owner-only, atomically) when it was missing. Two runs
// adding at once both stay listed (the secrets folder is locked meanwhile).
// The folders listed so far when the list cannot be written.
std::vector<std::filesystem::path> remember_data_folder(const std::filesystem::path& local_data_root,
                                                        const std::filesystem::path& data_folder, core::Random& random);

}  // namespace velmora::storage
