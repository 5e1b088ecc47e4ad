#include "managed_world/managed_profile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <vector>

#include "common/text.hpp"
#include "managed_world/pregen_control_store.hpp"

namespace strandel::pregen {

namespace {

// Empty and "." components drop out; ".." stays a name.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

bool has_parent_step(std::span<const std::string_view> parts) {
  return std::ranges::find(parts, std::string_view("..")) != parts.end();
}

// An absolute path spelt one way, so every area names and opens the same
// folder: "/srv/a/./world/" and "/srv/a//world" are "/srv/a/world".
std::string plain_spelling(std::string_view absolute) {
  std::string out;
  for (auto part : components(absolute)) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

// Whether `inner` lies in or at `outer`, by whole components, lexically. A
// ".." below `outer` may lead anywhere, so a path with one does not lie in it.
bool path_within(std::string_view inner, std::string_view outer) {
  auto in = components(inner);
  auto out = components(outer);
  if (out.size() > in.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (in[i] != out[i]) return false;
  }
  return !has_parent_step(std::span(in).subspan(out.size()));
}

// The world folder the document names: an absolute one as stored; a
// relative one (a server's level-name, as a server folder scan names its
// worlds) in the server folder, where the server reads it, and never out of
// it. Beside a server folder that is not absolute a relative world comes
// back as stored, for assert_managed_roots to refuse.
std::expected<std::string, std::string> world_folder(std::string_view server_root, std::string_view world_root) {
  if (world_root.starts_with('/')) return plain_spelling(world_root);
  if (!server_root.starts_with('/')) return std::string(world_root);
  if (has_parent_step(components(world_root)))
    return std::unexpected(std::string("managed world path escaped server root"));
  return plain_spelling(std::string(server_root) + "/" + std::string(world_root));
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::expected<std::string_view, std::string> text(const json& value, std::string_view key) {
  const std::string refusal = "managed " + std::string(key) + " missing";
  if (!value.is_object()) return std::unexpected(refusal);
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::unexpected(refusal);
  const std::string& stored = it->get_ref<const std::string&>();
  if (trim_white_space(stored).empty()) return std::unexpected(refusal);
  return std::string_view(stored);
}

std::expected<void, std::string> assert_managed_roots(const json& document, std::string_view server_root,
                                                      std::string_view world_root) {
  if (!server_root.starts_with('/') || !world_root.starts_with('/'))
    return std::unexpected(std::string("managed roots must be absolute"));
  if (path_within(world_root, server_root)) return {};
  auto external = document.is_object() ? document.find("externalWorld") : document.end();
  if (external == document.end() || !external->is_boolean() || !external->get<bool>())
    return std::unexpected(
        std::string("managed world must stay under the server root unless the profile marks it external"));
  if (!is_regular_file(std::string(world_root) + "/level.dat"))
    return std::unexpected(std::string("external managed world must contain level.dat"));
  if (path_within(server_root, world_root) || components(world_root).empty())
    return std::unexpected(std::string("external managed world must not contain the server root"));
  return {};
}

std::expected<ManagedProfile, std::string> managed_profile(const std::filesystem::path& config_folder,
                                                           std::string_view profile_id) {
  auto document = read_document_from_dir(config_folder, PregenDocumentKind::managed_world, profile_id);
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document) return std::unexpected(std::string("managed world profile is not registered"));
  auto server_root = text(**document, "serverRoot");
  if (!server_root) return std::unexpected(std::move(server_root.error()));
  auto stored_world = text(**document, "worldRoot");
  if (!stored_world) return std::unexpected(std::move(stored_world.error()));
  auto world_root = world_folder(*server_root, *stored_world);
  if (!world_root) return std::unexpected(std::move(world_root.error()));
  if (auto roots = assert_managed_roots(**document, *server_root, *world_root); !roots)
    return std::unexpected(std::move(roots.error()));
  ManagedProfile profile{std::string(*server_root), std::move(*world_root), {}};
  profile.document = std::move(**document);
  return profile;
}

std::expected<std::string, std::string> managed_region_root(const json& document, std::string_view dimension_id) {
  const std::string refusal = "managed dimension " + std::string(dimension_id) + " has no region root";
  auto dims = document.is_object() ? document.find("dimensions") : document.end();
  if (dims == document.end() || !dims->is_array()) return std::unexpected(refusal);
  for (const auto& entry : *dims) {
    if (!entry.is_object()) continue;
    auto id = entry.find("dimensionId");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != dimension_id) continue;
    auto root = text(entry, "regionRoot");
    if (!root) return std::unexpected(refusal);
    return std::string(*root);
  }
  return std::unexpected(refusal);
}

}  // namespace strandel::pregen
