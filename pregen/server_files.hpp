#pragma once
// The two server files that pre-generation writes: the operator's EULA
// acceptance in "eula.txt" and the pre-generation settings in
// "server.properties".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace strandel::pregen {

// The whole "eula.txt" written when the operator accepts.
inline constexpr std::string_view kAcceptedEulaContent =
    "# Accepted through ORVEN Strandel by the operator.\n"
    "# https://aka.ms/MinecraftEULA\n"
    "eula=true\n";

// True when a line, trimmed, equals "eula=true" ignoring ASCII case. A
// missing, unreadable or non-UTF-8 file is not accepted.
bool eula_accepted(const std::filesystem::path& eula_path);
// The same, telling a file that cannot be read as UTF-8 (nothing) apart.
std::optional<bool> read_eula_acceptance(const std::filesystem::path& eula_path);

// Writes kAcceptedEulaContent as the server folder's "eula.txt". The answer
// is the words naming it where it could not keep its owner and group.
std::expected<std::optional<std::string>, std::string> write_accepted_eula(const std::filesystem::path& server_root);

// Rewrites "server.properties" with max-tick-time, sync-chunk-writes,
// online-mode, view-distance, simulation-distance, server-ip, white-list and
// enforce-whitelist set for pre-generation: every logical line (as Java reads
// the file) that sets one of them is dropped, every other line keeps its
// place byte for byte, and the settings are appended once. A file that exists
// but cannot be read, or that Java could not load, is left untouched. The
// answer is the words naming it where it could not keep its owner and group.
std::expected<std::optional<std::string>, std::string> write_pregen_server_properties(
    const std::filesystem::path& server_root);

}  // namespace strandel::pregen
