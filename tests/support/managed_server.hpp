#pragma once
// A dedicated server registered as a managed world, as the Pre-generation
// area saves one: the server folder with its world (level.dat and an empty
// region folder), and the controller document naming the overworld and the
// Nether, the server jar and the companion jar. With `companion_jar` the jar
// is written and its digest recorded, so a job can be staged for it.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::testing {

inline json write_managed_server(const std::filesystem::path& config, const std::filesystem::path& server,
                                 const std::string& id, bool companion_jar = false) {
  const std::string level = write_level_dat(server / "world");
  std::filesystem::create_directories(server / "world" / "region");
  const std::string jar = "mods/orven_pregen-neoforge-0.1.0.jar";
  std::string jar_sha;
  if (companion_jar) {
    write_file(server / "server.jar", "");
    write_mod_jar(server / jar);
    jar_sha = to_hex(sha256(read_file(server / jar)));
  }
  const json document = {
      {"schema", pregen::document_kind_schema(pregen::PregenDocumentKind::managed_world)},
      {"profileId", id},
      {"serverRoot", server.string()},
      {"worldRoot", (server / "world").string()},
      {"fingerprint", to_hex(sha256(level))},
      {"loader", "neoforge"},
      {"dimensions",
       {{{"dimensionId", "minecraft:overworld"}, {"regionRoot", "region"}},
        {{"dimensionId", "minecraft:the_nether"}, {"regionRoot", "DIM-1/region"}}}},
      {"runtime", {{"runtimeArtifact", jar}, {"runtimeArtifactSha256", jar_sha}, {"javaExecutable", "/usr/bin/java"},
                   {"serverJar", "server.jar"}, {"maxHeapMiB", 4096}}}};
  if (auto saved = pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, id, document); !saved) {
    throw std::runtime_error(saved.error());
  }
  return document;
}

}  // namespace strandel::testing
