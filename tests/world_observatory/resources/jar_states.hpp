/*
 * Builds block state strings from the blockstate JSON files of the client jar. The jar is opened
 * as a layer only to enumerate its file names; the contents come through the caller's stack, so
 * that stack decides which version of a file is parsed. Multipart files carry no state keys, so
 * one state is put together from their conditions.
 */
#pragma once
// The block states of the client jar fixture that tests bake and mesh: every
// variant key, and for every multipart file the first value each of its
// conditions names.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"
#include "world_observatory/resources/resource_stack.hpp"

namespace strandel::testing {

inline std::filesystem::path client_jar_fixture() { return shared_dir() / "fixtures" / "client-1.21.1.jar"; }

// Walks nested OR and AND lists and keeps one value per property. emplace ignores a name already
// present, so the first value met wins: north followed by south|west gives facing=north.
inline void first_condition_values(const nlohmann::json& when, std::map<std::string, std::string>& out) {
  if (!when.is_object()) return;
  for (const auto& [name, value] : when.items()) {
    if ((name == "OR" || name == "AND") && value.is_array()) {
      for (const auto& inner : value) first_condition_values(inner, out);
    } else if (value.is_string()) {
      const auto text = value.get<std::string>();
      out.emplace(name, text.substr(0, text.find('|')));
    }
  }
}

// In the order of the jar's blockstate files; `stack` holds the jar.
inline std::vector<std::string> every_jar_state(const ResourceStack& stack) {
  auto layer = ResourceLayer::stack_archive("client", ResourceLayerKind::minecraft_client, 0, client_jar_fixture());
  if (!layer) throw std::runtime_error(layer.error());
  std::vector<std::string> states;
  const std::string prefix = "assets/minecraft/blockstates/";
  for (const auto& entry : std::get<ResourceArchive>(layer->source).entries) {
    if (!entry.starts_with(prefix) || !entry.ends_with(".json")) continue;
    // Cuts the prefix and the five characters of .json: for stone.json, 39 - 29 - 5 leaves the 5
    // of stone.
    const auto block = "minecraft:" + entry.substr(prefix.size(), entry.size() - prefix.size() - 5);
    // std::get throws on any other lookup outcome, so the stack must resolve every file listed by
    // the jar.
    const auto found = std::get<ResolvedResourceAsset>(stack.lookup(entry));
    const auto file = nlohmann::json::parse(found.bytes);
    if (file.contains("variants"))
      for (const auto& [key, value] : file["variants"].items())
        states.push_back(key.empty() ? block : block + "[" + key + "]");
    if (file.contains("multipart")) {
      std::map<std::string, std::string> properties;
      for (const auto& part : file["multipart"])
        if (part.contains("when")) first_condition_values(part["when"], properties);
      std::string text;
      // std::map iterates by name, so properties come out sorted, as in facing=north,lit=true.
      for (const auto& [name, value] : properties) text += (text.empty() ? "" : ",") + name + "=" + value;
      states.push_back(text.empty() ? block : block + "[" + text + "]");
    }
  }
  return states;
}

}  // namespace strandel::testing
