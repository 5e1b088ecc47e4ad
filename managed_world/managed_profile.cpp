#include "managed_world/managed_profile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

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

// The components of an absolute path with each ".." taken by name, as the
// step back over the component before it ("/" has none above it): one rule
// for every spelling, so the folder judged, opened and shown is one.
std::vector<std::string_view> resolved_components(std::string_view absolute) {
  std::vector<std::string_view> out;
  for (auto part : components(absolute)) {
    if (part != "..") {
      out.push_back(part);
    } else if (!out.empty()) {
      out.pop_back();
    }
  }
  return out;
}

// An absolute path spelt one way, so every area names and opens the same
// folder: "/srv/a/./world/", "/srv/a//world" and "/srv/a/x/../world" are
// "/srv/a/world".
std::string plain_spelling(std::string_view absolute) {
  std::string out;
  for (auto part : resolved_components(absolute)) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

// Whether `inner` lies in or at `outer`, by whole components of both as
// resolved.
bool path_within(std::string_view inner, std::string_view outer) {
  auto in = resolved_components(inner);
  auto out = resolved_components(outer);
  return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

// The world folder the document names: an absolute one as stored; a
// relative one (a server's level-name, as a server folder scan names its
// worlds) from the server folder, where the server reads it. Either way its
// ".." steps are resolved, and a folder they lead out of the server folder
// is judged as any folder outside it. Beside a server folder that is not
// absolute a relative world comes back as stored, for assert_managed_roots
// to refuse.
std::string world_folder(std::string_view server_root, std::string_view world_root) {
  if (world_root.starts_with('/')) return plain_spelling(world_root);
  if (!server_root.starts_with('/')) return std::string(world_root);
  return plain_spelling(std::string(server_root) + "/" + std::string(world_root));
}

// A root is a path the system takes up to its first NUL, and a control
// character in it would be written raw into every answer that names it: one
// holding any (U+0000-U+001F, U+007F-U+009F) is refused before any file is
// touched.
std::expected<void, std::string> ensure_nameable(std::string_view key, std::string_view root) {
  for (std::size_t i = 0; i < root.size(); ++i) {
    const auto byte = static_cast<unsigned char>(root[i]);
    unsigned code = 0x100;
    if (byte < 0x20 || byte == 0x7f) {
      code = byte;
    } else if (byte == 0xc2 && i + 1 < root.size()) {
      const auto next = static_cast<unsigned char>(root[i + 1]);
      if (next >= 0x80 && next <= 0x9f) code = next;
    }
    if (code == 0x100) continue;
    return std::unexpected(fmt::format("managed {} holds a control character (U+{:04X}); name the folder without it",
                                       key, code));
  }
  return {};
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
  if (path_within(server_root, world_root) || resolved_components(world_root).empty())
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
  if (auto nameable = ensure_nameable("serverRoot", *server_root); !nameable)
    return std::unexpected(std::move(nameable.error()));
  auto stored_world = text(**document, "worldRoot");
  if (!stored_world) return std::unexpected(std::move(stored_world.error()));
  if (auto nameable = ensure_nameable("worldRoot", *stored_world); !nameable)
    return std::unexpected(std::move(nameable.error()));
  std::string world_root = world_folder(*server_root, *stored_world);
  if (auto roots = assert_managed_roots(**document, *server_root, world_root); !roots)
    return std::unexpected(std::move(roots.error()));
  ManagedProfile profile{std::string(*server_root), std::move(world_root), {}};
  profile.document = std::move(**document);
  return profile;
}

std::expected<void, std::string> ensure_nameable_roots(const json& document) {
  for (const char* key : {"serverRoot", "worldRoot"}) {
    auto it = document.is_object() ? document.find(key) : document.end();
    if (it == document.end() || !it->is_string()) continue;
    if (auto nameable = ensure_nameable(key, it->get_ref<const std::string&>()); !nameable) return nameable;
  }
  return {};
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
