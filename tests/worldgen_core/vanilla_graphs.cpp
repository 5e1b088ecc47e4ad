/*
 * Loads one version's zip and sorts its JSON entries by folder into parsed density functions,
 * parsed noises and raw noise-settings documents. Each entry is tried against all three folder
 * names, and the one that yields an id decides where it goes. A file that fails to read as JSON or
 * as a density function adds a line to the problem list and the loop goes on, so a single load
 * reports every such failure.
 */
#include "tests/worldgen_core/vanilla_graphs.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_entries.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::testing {

namespace {

constexpr std::string_view kWorldgen = "data/minecraft/worldgen/";

// "data/minecraft/worldgen/<folder>/a/b.json" -> "minecraft:a/b", or "" for another folder.
std::string id_in(std::string_view name, std::string_view folder) {
  if (!name.starts_with(kWorldgen)) return {};
  name.remove_prefix(kWorldgen.size());
  // The slash test keeps folder names that share a prefix apart: "noise_settings/overworld.json"
  // starts with "noise", but the next character is '_', so it gets no noise id.
  if (!name.starts_with(folder) || name.size() <= folder.size() || name[folder.size()] != '/') return {};
  name.remove_prefix(folder.size() + 1);
  if (!name.ends_with(".json")) return {};
  name.remove_suffix(5);
  return "minecraft:" + std::string(name);
}

}  // namespace

std::filesystem::path vanilla_zip(const std::string& version_key) {
  return shared_dir() / "vanilla" / ("vanilla_" + version_key + ".zip");
}

std::vector<std::string> vanilla_version_keys() {
  return {"1_19", "1_20", "1_20_2", "1_20_4", "1_20_6", "1_21_1",
          "1_21_3", "1_21_4", "1_21_5", "1_21_8", "1_21_10", "1_21_11"};
}

VanillaGraphs load_vanilla_graphs(const std::string& version_key) {
  VanillaGraphs out;
  for (const auto& [name, bytes] : read_zip_entries(vanilla_zip(version_key), kWorldgen)) {
    const std::string df_id = id_in(name, "density_function");
    const std::string noise_id = id_in(name, "noise");
    const std::string settings_id = id_in(name, "noise_settings");
    if (df_id.empty() && noise_id.empty() && settings_id.empty()) continue;
    auto document = parse_json(bytes);
    if (!document) {
      out.problems.push_back(name + ": " + document.error());
      continue;
    }
    if (!df_id.empty()) {
      // Counted before parsing, so a file whose parse fails is still part of the total.
      ++out.density_function_files;
      std::vector<std::string> unknown;
      // Unknown kinds are gathered beside the parse result, so a function can land in the registry
      // and still be reported here.
      worldgen::ParseContext context{0, &unknown};
      auto node = worldgen::parse_df(*document, context);
      if (!node) out.problems.push_back(name + ": " + node.error());
      else out.registry.functions[df_id] = *node;
      for (const auto& type : unknown) out.problems.push_back(name + ": unknown kind '" + type + "'");
    } else if (!noise_id.empty()) {
      ++out.noise_files;
      out.registry.noises[noise_id] = worldgen::parse_noise_parameters(*document);
    } else {
      out.noise_settings[settings_id] = std::move(*document);
    }
  }
  return out;
}

}  // namespace strandel::testing
