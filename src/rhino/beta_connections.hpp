#pragma once
// Running Rhino plug-in instances: each announces itself with a connection
// descriptor file in the RhinoBeta folder (its loopback address, its bearer
// token and its instance id) and serves a few routes on that address. The
// descriptors are read afresh for every use; nothing is cached.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

inline constexpr std::size_t kMaxDescriptorFiles = 128;
inline constexpr std::size_t kMaxDescriptorBytes = 4096;
inline constexpr std::size_t kMaxBetaRequestBytes = 8'388'608;
inline constexpr std::size_t kMaxBetaAnswerBytes = 33'554'432;

inline constexpr std::string_view kRouteRefusedText = "Rhino Beta 接口不允许";
inline constexpr std::string_view kUnknownInstanceText = "The requested Rhino instance is no longer registered";

// "connection.json" or "connection-*.json".
bool is_descriptor_file_name(std::string_view name);
// One descriptor's JSON object when it follows the rules (protocol 1, a
// loopback http URL with an explicit port, a 64-hex token, a 32-hex id);
// nothing otherwise.
std::optional<core::Json> parse_beta_descriptor(std::string_view text);

// Every accepted descriptor, by instance id, without dead processes.
core::Result<std::vector<core::Json>> read_beta_descriptors(const std::filesystem::path& folder);
// The descriptors a page may see: no background-only instance and no token
// (pages reach an instance by id through rhino_beta_request).
std::vector<core::Json> page_connections(const std::vector<core::Json>& descriptors);

// Whether `pid` names a running process whose program file is "rhino.exe"
// in any letter case.
bool is_live_rhino_process(std::uint64_t pid);

std::string trim_trailing_slashes(std::string_view text);

// POST `body` to `path` of the instance, with its token; the JSON answer.
core::Result<core::Json> send_rhino_beta_request(const std::filesystem::path& folder, std::string_view instance_id,
                                                 std::string_view path, const core::Json& body);

}  // namespace velmora::rhino
