#pragma once
// The per-user folders of the application, resolved once and handed around.
// Tests point them at temporary folders, or make one fail.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace strandel {

struct AppFolders {
  // <config home>/orven.strandel, <data home>/orven.strandel,
  // <cache home>/orven.strandel and the user's Downloads folder. A folder that
  // could not be resolved holds the resolver's message.
  std::expected<std::filesystem::path, std::string> config;
  std::expected<std::filesystem::path, std::string> data;
  std::expected<std::filesystem::path, std::string> cache;
  std::expected<std::filesystem::path, std::string> downloads;
  // The program's read-only resources: <executable folder>/../share/orven.strandel
  // (in test-seam builds STRANDEL_TEST_RESOURCE_DIR when set).
  std::expected<std::filesystem::path, std::string> resources;
};

// The folder of the running executable, when /proc can tell.
std::optional<std::filesystem::path> executable_folder();

// From the environment: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and the
// XDG user folder for downloads, with the usual fall-backs under HOME.
AppFolders resolve_app_folders();

// Everything under one root: <root>/config, <root>/data, <root>/cache,
// <root>/Downloads, <root>/resources (the folders are not created).
AppFolders app_folders_under(const std::filesystem::path& root);

}  // namespace strandel
