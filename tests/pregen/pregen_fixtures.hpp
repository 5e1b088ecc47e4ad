#pragma once
// Instances, mod jars, installers and servers for the pre-generation tests,
// all written into a temporary folder, and job manifests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/expected_message.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

inline const std::filesystem::path kFakeJava = STRANDEL_FAKE_JAVA;

// A mod jar with the given metadata file (none when empty).
inline void write_mod_jar(const std::filesystem::path& path, const std::string& metadata_name = "",
                          const std::string& metadata = "") {
  std::vector<ZipEntrySpec> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}};
  if (!metadata_name.empty()) entries.push_back({metadata_name, metadata});
  write_zip(path, entries);
}

// A jar that the fake server rejects as client-only.
inline void write_client_only_jar(const std::filesystem::path& path) {
  write_zip(path, {{"fake-client-only", "1"}});
}

// An installer jar whose script the fake installer follows.
inline std::string installer_jar(const std::string& script_json) {
  return make_zip({{"fake-installer.json", script_json}});
}

// A server folder as the NeoForge installer leaves it for the fake server.
inline std::string install_fake_server(const std::filesystem::path& server_root, const std::string& version) {
  std::string relative = "libraries/net/neoforged/neoforge/" + version + "/unix_args.txt";
  write_file(server_root / relative, "-Dfake.neoforge=" + version + "\n");
  std::filesystem::create_directories(server_root / "mods");
  return relative;
}

// A valid manifest with two steps, written across several lines.
inline std::string valid_manifest(std::string_view job_id = "job-1") {
  return std::string(R"({
  "schema": "orven-strandel.pregen-job.v1",
  "jobId": ")") + std::string(job_id) + R"(",
  "minecraftVersion": "1.21.1",
  "loader": "neoforge",
  "seed": "12345",
  "dimension": "minecraft:overworld",
  "worldName": "world",
  "steps": [
    {"id": "s1", "status": "open", "shape": "circle", "pattern": "spiral", "resourceProfile": "medium"},
    {"id": "s2", "status": "on hold", "shape": "rectangle", "pattern": "inside-out", "resourceProfile": "lowest"}
  ],
  "safety": {"liveInstanceWrite": false, "requiresExplicitWorkspace": true, "requiresEulaConfirmation": true}
})";
}

// The text with the first occurrence of `from` replaced by `to`.
inline std::string edited(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  else text = "<edit not found: " + std::string(from) + ">";
  return text;
}

}  // namespace strandel::testing
