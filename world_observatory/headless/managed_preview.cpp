/*
 * Produces preview tiles by letting a headless server generate the requested chunks in a throwaway
 * workspace and then reading its region files. acquire_managed_preview_tiles checks the request
 * and the runtime config, takes the run lock, creates the workspace and hands over to
 * prepare_and_run. That copies the server template, writes the request and server files, runs the
 * child, compares its result manifest with the request and loads the tiles. The workspace is
 * deleted after success; after a failed run it stays with a marker file, and later runs prune the
 * older ones.
 */
#include "world_observatory/headless/managed_preview.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/record_json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "world_observatory/world_block_volume.hpp"

namespace strandel::preview_headless {

namespace fs = std::filesystem;

namespace {

// The count is enforced by check_config_policy, the length in bytes of a single argument by
// check_launch_arguments.
constexpr std::size_t kMaxLaunchArguments = 64;
constexpr std::size_t kMaxLaunchArgument = 4096;
constexpr std::size_t kMaxResultBytes = 1'048'576;
// The order matters: parse_runtime_config picks the fields by index, and a config written as an
// array lists its values in this order.
constexpr std::array<std::string_view, 4> kConfigFields{"schema", "javaExecutable", "serverTemplate", "launchArguments"};

// Runs share the disk budget and the machine's memory: one at a time.
std::mutex g_run_mutex;

// True when `path` begins with every component of `root`.
bool begins_with(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so /data/run2 does not begin with /data/run, though its text
  // does. A path equal to `root` passes.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

bool has_parent_step(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Links resolved on both sides, so a link or ".." cannot lead outside.
bool template_inside(const fs::path& runtime_folder, const fs::path& server_template) {
  // This has to look at the path as written, because canonical() below resolves ".." away.
  if (has_parent_step(server_template)) return false;
  std::error_code ec;
  // canonical() fails for a path that does not exist, so a missing folder or template counts as
  // not inside.
  const fs::path folder = fs::canonical(runtime_folder, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(server_template, ec);
  if (ec) return false;
  return begins_with(target, folder);
}

}  // namespace

// Reads the whole text as a seed or refuses it: "+42" gives 42 and "-5" gives -5, while " 42",
// "4.2" and 9223372036854775808 (one above the largest value) get the same message.
std::expected<std::int64_t, std::string> parse_world_seed(std::string_view text) {
  constexpr const char* kMessage = "Preview world seed must be a signed decimal i64.";
  // One optional sign, then digits only; from_chars itself takes no "+".
  const std::size_t first = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // `first` is the length of the sign, so this size test catches both the empty text and a lone
  // "+" or "-". It also makes reading text[0] below valid.
  if (text.size() == first || !std::all_of(text.begin() + first, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(kMessage);
  // A minus stays in the copy because from_chars understands it; a plus is cut off.
  const std::string digits(text.substr(text[0] == '+' ? 1 : 0));
  std::int64_t seed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
  // The characters were checked above, so what fails here is a number outside the 64-bit range.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::unexpected(kMessage);
  return seed;
}

namespace {

// Workspaces live in the program's own data folder: their files are private.
std::expected<void, std::string> write_new(const fs::path& path, std::string_view bytes) {
  auto fd = create_new_file(path);  // over the template's copy, if any
  if (!fd) return std::unexpected(fd.error().message());
  if (auto written = write_all(fd->get(), bytes); !written) return std::unexpected(written.error().message());
  return {};
}

// A port on loopback that nothing listens on just now.
std::expected<std::uint16_t, std::string> free_loopback_port() {
  // The address keeps port 0, which makes bind() pick a free port, and getsockname() reads the
  // choice back. The socket is not kept past the return, as the server has to bind the same port
  // itself.
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::unexpected(std::error_code(errno, std::system_category()).message());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()).message());
  return ntohs(address.sin_port);
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// Gives null when no member has the name; is_text and as_i32 accept that null and treat it as a
// mismatch.
const RecordValue* member(const RecordValue& object, std::string_view name) {
  const RecordValue* found = nullptr;
  for (const auto& [key, value] : object.members)
    if (key == name) found = &value;  // a repeat keeps the later value
  return found;
}

bool is_text(const RecordValue* value, std::string_view expected) {
  return value && value->kind == RecordValue::Kind::string && value->text == expected;
}

// An unsigned value is held to the upper bound and a signed one to the lower: 2147483648 is
// refused, -2147483648 is accepted. Text, fractions and an absent member give nothing.
std::optional<std::int32_t> as_i32(const RecordValue* value) {
  if (!value) return std::nullopt;
  if (value->kind == RecordValue::Kind::unsigned_integer &&
      value->unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return static_cast<std::int32_t>(value->unsigned_integer);
  if (value->kind == RecordValue::Kind::signed_integer && value->signed_integer >= std::numeric_limits<std::int32_t>::min())
    return static_cast<std::int32_t>(value->signed_integer);
  return std::nullopt;
}

// The tests short-circuit from the schema onward and share one message, so that message does not
// tell which of them failed. Existence is part of the policy: the Java executable must be a
// regular file and the template a directory under the runtime folder. Arguments are judged last,
// with a message of their own.
std::expected<void, std::string> check_config_policy(const RuntimeConfig& config, const fs::path& folder) {
  std::error_code ec;
  const bool valid = config.schema == kRuntimeSchema && config.java_executable.is_absolute() &&
                     fs::is_regular_file(config.java_executable, ec) && config.server_template.is_absolute() &&
                     fs::is_directory(config.server_template, ec) && template_inside(folder, config.server_template) &&
                     !config.launch_arguments.empty() && config.launch_arguments.size() <= kMaxLaunchArguments;
  if (!valid) return std::unexpected("managed Preview runtime config is outside its bounded policy");
  return check_launch_arguments(config.launch_arguments);
}

// Joins generation, time in milliseconds and process id in hex: generation 255 at 4096 ms in
// process 26 gives "preview-ff-1000-1a". prune_quarantined_workspaces takes the time back out of
// the middle field, so the two formats must change together.
std::string workspace_name(std::uint64_t generation_id) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would give a negative number, whose minus sign the pruning
  // pattern does not match; it is raised to 0.
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  return fmt::format("preview-{:x}-{:x}-{:x}", generation_id, ms, static_cast<unsigned>(::getpid()));
}

std::string request_text(const PreviewBlockSource& source, std::int64_t seed, const ChunkSet& chunks,
                         const std::string& request_id, const fs::path& workspace) {
  // The set is ordered by X first, so its two ends give the X range, but Z needs the scan: for
  // (0,5) and (1,2) the first Z is 5 while the smallest is 2. `chunks` must not be empty, which
  // acquire_managed_preview_tiles has ensured.
  std::int32_t min_x = chunks.begin()->first, max_x = chunks.rbegin()->first;
  std::int32_t min_z = chunks.begin()->second, max_z = min_z;
  for (const auto& [x, z] : chunks) {
    min_z = std::min(min_z, z);
    max_z = std::max(max_z, z);
  }
  // The request carries bounds instead of a chunk list, which describes the set fully only because
  // the caller insists on a filled rectangle.
  nlohmann::ordered_json request{
      {"dimension", source.dimension_id},
      {"maxChunkX", max_x},
      {"maxChunkZ", max_z},
      {"minChunkX", min_x},
      {"minChunkZ", min_z},
      {"requestId", request_id},
      {"resultManifest", path_text(workspace / "result.json")},
      {"schema", "orven.headless-preview.request.v1"},
      {"seed", seed},
      {"workspace", path_text(workspace)},
  };
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
  // default handler would throw.
  return request.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Carries one run from an empty workspace to loaded tiles and stops at the first failing step. It
// leaves the workspace in place on success and failure alike; deleting or marking it is up to the
// caller.
std::expected<PreviewTiles, std::string> prepare_and_run(const fs::path& workspace, const std::string& request_id,
                                                         const RuntimeConfig& config,
                                                         const PreviewBlockSource& source, std::int64_t seed,
                                                         const ChunkSet& chunks, const BlockVolumeBatch& request,
                                                         const PreviewHeadlessRuntime& runtime,
                                                         const std::atomic<bool>& cancelled) {
  const fs::path server = workspace / "server";
  std::uint64_t total = 0;
  // The copy comes first because copy_directory creates `server` itself and refuses one that
  // already exists. The files written into it afterwards would otherwise have no folder to go to.
  if (auto copied = copy_directory(config.server_template, server, config.server_template, total, kTemplateByteBudget);
      !copied)
    return std::unexpected(copied.error());
  const fs::path request_file = workspace / "request.json";
  if (auto written = write_new(request_file, request_text(source, seed, chunks, request_id, workspace)); !written)
    return std::unexpected("write managed Preview request: " + written.error());
  if (auto written = write_new(server / "eula.txt", "eula=true\n"); !written)
    return std::unexpected("write managed Preview EULA: " + written.error());
  auto port = free_loopback_port();
  if (!port) return std::unexpected("find a free managed Preview port: " + port.error());
  if (auto written = write_new(server / "server.properties", server_properties_text(seed, *port)); !written)
    return std::unexpected("write managed Preview server properties: " + written.error());
  if (auto inside = require_contained(workspace, server); !inside) return std::unexpected(inside.error());
  if (auto inside = require_contained(workspace, request_file); !inside) return std::unexpected(inside.error());
  if (!workspace.has_parent_path()) return std::unexpected("managed Preview workspace has no root");

  PreviewHeadlessLaunch launch;
  // The command line is built in three parts: the heap limit and request properties, then the
  // configured arguments, then the server's own options. Java hands what follows the main class or
  // jar to the program, so the configured arguments have to name what to start.
  launch.program = config.java_executable;
  launch.working_directory = server;
  launch.timeout = kHeadlessTimeout;
  launch.arguments = {
      fmt::format("-Xmx{}M", kHeadlessHeapMib),
      "-Dorven.worldgen.headlessPreviewRequest=" + path_text(request_file),
      "-Dorven.worldgen.headlessPreviewWorkspaceRoot=" + path_text(workspace.parent_path()),
  };
  launch.arguments.insert(launch.arguments.end(), config.launch_arguments.begin(), config.launch_arguments.end());
  // The empty entry is a placeholder for the server path, the value that "--universe" takes.
  for (const char* tail : {"--universe", "", "--world", "preview-world", "nogui"})
    launch.arguments.emplace_back(*tail ? tail : path_text(server));
  if (auto ran = runtime.run(launch, cancelled); !ran) return std::unexpected(ran.error());
  // A clean exit alone is not enough: the manifest must match this request before the region files
  // are read.
  if (auto verified = verify_result(workspace / "result.json", request_id, source.dimension_id, chunks); !verified)
    return std::unexpected(verified.error());

  // The profile gathers what determines the generated blocks, with the seed in parsed form, so
  // "+42" and "42" go into the fingerprint as the same number.
  PreviewBlockVolumeRequest profile;
  profile.source_fingerprint = source.source_fingerprint;
  profile.world_seed = seed;
  profile.config_revision = source.config_revision;
  profile.dimension_id = source.dimension_id;
  profile.capability_revision = source.capability_revision;
  BlockVolumeTileIdentity identity;
  identity.source_kind = kTileSourcePreview;
  identity.lod = request.lod;
  identity.generation_id = request.generation_id;
  identity.min_section_y = request.min_section_y;
  identity.section_count = request.section_count;
  identity.source_revision = source.preview_revision;
  identity.source_fingerprint = preview_profile_fingerprint(profile);
  identity.resource_revision = request.resource_revision;
  identity.dimension_id = source.dimension_id;
  // "preview-world" must equal both the level-name in the server properties and the "--world"
  // argument, or the tiles would be looked for in a folder the server did not write.
  auto tiles = load_disposable_block_volume_tiles(server / "preview-world", source.dimension_id, kRegionRoot, identity,
                                                  chunks);
  if (!tiles) return std::unexpected(tiles.error());
  return tiles_by_chunk(std::move(*tiles));
}

}  // namespace

// Keys the tiles by their chunk X and Z. The key is copied out before the tile is moved into the
// result.
PreviewTiles tiles_by_chunk(std::vector<BlockVolumeTileV1> tiles) {
  PreviewTiles out;
  for (auto& tile : tiles) {
    const auto key = std::pair{tile.identity.chunk_x, tile.identity.chunk_z};
    out.emplace(key, std::move(tile));
  }
  return out;
}

// This folder holds runtime.json and the run workspaces, and the server template has to lie inside
// it as well.
fs::path runtime_folder(const fs::path& runtime_root) { return runtime_root / "preview-headless"; }

// The address is the loopback one on which free_loopback_port found the port, and the level name
// is the folder prepare_and_run reads the tiles from.
std::string server_properties_text(std::int64_t seed, std::uint16_t port) {
  return fmt::format(
      "level-name=preview-world\nlevel-seed={}\nonline-mode=false\nenable-command-block=false\nspawn-protection=0\n"
      "view-distance=2\nsimulation-distance=2\nserver-ip=127.0.0.1\nserver-port={}\nwhite-list=true\n",
      seed, port);
}

// Checks the shape of the config alone: the four fields as an object, or as an array in the order
// of kConfigFields. Whether the values are allowed is left to check_config_policy.
std::expected<RuntimeConfig, std::string> parse_runtime_config(std::string_view text) {
  auto value = parse_record_json(text);
  if (!value) return std::unexpected(value.error());
  constexpr std::string_view kType = "struct RuntimeConfig";
  auto fields = value->kind == RecordValue::Kind::array ? record_fields(*value, kType, kConfigFields, 0, true)
                                                        : record_exact_fields(*value, kType, kConfigFields);
  if (!fields) {
    if (value->kind == RecordValue::Kind::array) return std::unexpected(fields.error() + record_position(*value));
    return std::unexpected(fields.error());
  }
  RuntimeConfig config;
  std::string error, java, server_template;
  // The chain stops at the first field of the wrong type, so `error` describes that field.
  if (record_read(*(*fields)[0], record_string, config.schema, error) &&
      record_read(*(*fields)[1], record_string, java, error) &&
      record_read(*(*fields)[2], record_string, server_template, error) &&
      record_read(*(*fields)[3], record_string_list, config.launch_arguments, error)) {
    config.java_executable = java;
    config.server_template = server_template;
    return config;
  }
  return std::unexpected(error);
}

// Refuses configured arguments that would compete with those prepare_and_run sets itself. They
// come after the fixed "-Xmx", and Java goes by the last one given, so a second would replace the
// heap limit. The request property is matched anywhere in an argument, "-Xmx" as a prefix, and the
// server options as whole arguments.
std::expected<void, std::string> check_launch_arguments(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument.size() > kMaxLaunchArgument || argument.find("orven.worldgen.headlessPreview") != std::string::npos ||
        argument.starts_with("-Xmx") || argument == "nogui" || argument == "--universe" || argument == "--world")
      return std::unexpected("managed Preview runtime arguments violate the fixed launch policy");
  }
  return {};
}

// Compares the paths as written, without resolving links. The workspace itself is refused too: a
// path has to lie below it.
std::expected<void, std::string> require_contained(const fs::path& workspace, const fs::path& path) {
  if (!workspace.is_absolute() || !path.is_absolute() || path == workspace || !begins_with(path, workspace))
    return std::unexpected("managed Preview path escaped its app-owned workspace");
  return {};
}

// Copies a tree depth first, with `total` carried through the recursion so that the budget covers
// the whole tree and not one folder. A failure leaves the part already copied in place.
std::expected<void, std::string> copy_directory(const fs::path& source, const fs::path& destination,
                                                const fs::path& root, std::uint64_t& total, std::uint64_t budget) {
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists; that case is
  // turned into file_exists, so a copy does not merge into older files.
  if (!fs::create_directory(destination, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected("create runtime directory: " + ec.message());
  }
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected("read runtime template: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("read runtime template entry: " + ec.message());
    const fs::path entry = it->path();
    // symlink_status looks at the entry itself; status() would follow a link and report its
    // target, and the link test below would not match.
    const auto status = fs::symlink_status(entry, ec);
    if (ec) return std::unexpected("inspect runtime template entry: " + ec.message());
    if (fs::is_symlink(status)) return std::unexpected("managed Preview runtime template must not contain links");
    if (!begins_with(entry, root)) return std::unexpected("managed Preview runtime template escaped its root");
    const fs::path target = destination / entry.filename();
    if (fs::is_regular_file(status)) {
      const std::uint64_t size = fs::file_size(entry, ec);
      if (ec) return std::unexpected("inspect runtime file: " + ec.message());
      // Written as a subtraction because total + size could wrap around to a small number and pass
      // the budget test.
      if (size > std::numeric_limits<std::uint64_t>::max() - total)
        return std::unexpected("managed Preview runtime size overflowed");
      total += size;
      // Tested before the copy, so the file that would cross the budget is not written. A total
      // equal to the budget is allowed.
      if (total > budget) return std::unexpected("managed Preview runtime exceeds its disk budget");
      if (!fs::copy_file(entry, target, ec) || ec) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return std::unexpected("copy managed Preview runtime file: " + ec.message());
      }
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_directory(entry, target, root, total, budget); !copied) return copied;
    } else {
      // Sockets, pipes and device nodes end up here.
      return std::unexpected("managed Preview runtime template contains an unsupported entry");
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // test inside it runs. Without this line a half-read folder would count as copied.
  if (ec) return std::unexpected("read runtime template entry: " + ec.message());
  return {};
}

// Accepts a manifest when its schema, request id, dimension, status and chunks fit this run. The
// request id ties it to this workspace, so a manifest that came along with the template does not
// pass for a fresh one.
std::expected<void, std::string> verify_result(const fs::path& result_path, std::string_view request_id,
                                               std::string_view dimension_id, const ChunkSet& chunks) {
  auto bytes = read_file_bytes(result_path, kMaxResultBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large)
      return std::unexpected("managed Preview result manifest exceeds its size limit");
    return std::unexpected("read managed Preview result manifest: " + bytes.error().message());
  }
  auto value = parse_record_json(*bytes);
  if (!value) return std::unexpected("invalid managed Preview result manifest: " + value.error());
  // Members are looked up only once the value is known to be an object; otherwise the count stays
  // null and the identity test fails.
  const RecordValue* count = value->kind == RecordValue::Kind::object ? member(*value, "chunkCount") : nullptr;
  const bool identity = value->kind == RecordValue::Kind::object &&
                        is_text(member(*value, "schema"), "orven.headless-preview.result.v1") &&
                        is_text(member(*value, "requestId"), request_id) &&
                        is_text(member(*value, "dimension"), dimension_id) &&
                        is_text(member(*value, "status"), "success") && count &&
                        count->kind == RecordValue::Kind::unsigned_integer && count->unsigned_integer == chunks.size();
  if (!identity) return std::unexpected("managed Preview result manifest identity is invalid");
  const RecordValue* list = member(*value, "chunks");
  if (!list || list->kind != RecordValue::Kind::array)
    return std::unexpected("managed Preview result manifest has no chunk list");
  ChunkSet named;
  for (const auto& item : list->items) {
    const bool object = item.kind == RecordValue::Kind::object;
    // An item that is not an object fails on its X, so the Z lookup below deals with objects
    // alone.
    auto x = object ? as_i32(member(item, "x")) : std::nullopt;
    if (!x) return std::unexpected("managed Preview result chunk X is invalid");
    auto z = as_i32(member(item, "z"));
    if (!z) return std::unexpected("managed Preview result chunk Z is invalid");
    named.emplace(*x, *z);
  }
  // The sets must be equal: a missing chunk and an extra one both fail, while the order of the
  // list and repeated entries make no difference.
  if (named != chunks) return std::unexpected("managed Preview result manifest names unexpected chunks");
  return {};
}

// Keeps the newest kKeptQuarantines failed workspaces and removes the rest. A folder counts when
// its name fits workspace_name and it holds the marker file, so other folders stay untouched.
// Errors are not reported, and an unreadable folder ends the scan early.
void prune_quarantined_workspaces(const fs::path& folder) {
  static const std::regex kName("preview-[0-9a-f]+-([0-9a-f]+)-[0-9a-f]+");
  std::vector<std::pair<std::uint64_t, fs::path>> quarantined;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, kName)) continue;
    std::error_code status_ec;
    // Neither test follows links, so a link to a folder or to a marker does not qualify.
    if (!fs::is_directory(fs::symlink_status(it->path(), status_ec)) ||
        !fs::is_regular_file(fs::symlink_status(it->path() / "QUARANTINED.txt", status_ec)))
      continue;
    std::uint64_t ms = 0;
    const std::string field = match[1].str();
    // A time field too large for 64 bits leaves `ms` at 0, which ranks that folder among the
    // oldest.
    std::from_chars(field.data(), field.data() + field.size(), ms, 16);
    quarantined.emplace_back(ms, it->path());
  }
  // Sorted newest first, so the indexes from kKeptQuarantines on are the older ones.
  std::sort(quarantined.begin(), quarantined.end(), std::greater<>());
  for (std::size_t i = kKeptQuarantines; i < quarantined.size(); ++i) fs::remove_all(quarantined[i].second, ec);
}

std::expected<PreviewTiles, std::string> acquire_managed_preview_tiles(const fs::path& runtime_root,
                                                                       const PreviewBlockSource& source,
                                                                       const BlockVolumeBatch& request,
                                                                       const PreviewHeadlessRuntime& runtime,
                                                                       const std::atomic<bool>& cancelled) {
  // The set drops repeated chunks, so the limit and the rectangle test count distinct ones.
  const ChunkSet chunks(request.chunks.begin(), request.chunks.end());
  if (chunks.empty() || chunks.size() > kMaxManagedChunks)
    return std::unexpected("managed Preview chunk request exceeds its bounded queue");
  // The bounds are widened to 64 bits because max - min + 1 can exceed 32 bits when chunks lie far
  // apart.
  std::int64_t min_x = chunks.begin()->first, max_x = chunks.rbegin()->first, min_z = chunks.begin()->second,
               max_z = min_z;
  for (const auto& [x, z] : chunks) {
    min_z = std::min<std::int64_t>(min_z, z);
    max_z = std::max<std::int64_t>(max_z, z);
  }
  // Distinct chunks fill their bounding box exactly when the counts agree: (0,0), (0,1) and (1,0)
  // span 2 x 2 = 4 places but are 3 chunks, so they are refused.
  if ((max_x - min_x + 1) * (max_z - min_z + 1) != static_cast<std::int64_t>(chunks.size()))
    return std::unexpected("managed Preview chunks must form one bounded rectangle");
  auto seed = parse_world_seed(source.world_seed);
  if (!seed) return std::unexpected(seed.error());
  if (request.lod != 0) return std::unexpected("managed Preview NeoForge supports only LOD 0");

  const fs::path folder = runtime_folder(runtime_root);
  // The folder is made before the config is looked for, so the path named in the "not provisioned"
  // message has a folder to put the file in.
  if (auto made = create_private_folders(folder); !made)
    return std::unexpected("create managed Preview root: " + made.error().message());
  std::error_code ec;
  const fs::path config_path = folder / "runtime.json";
  auto text = read_file_bytes(config_path, std::numeric_limits<std::size_t>::max());
  // Whatever made the read fail is reported this way, not just an absent file.
  if (!text) return std::unexpected("managed Preview runtime is not provisioned at " + path_text(config_path));
  auto config = parse_runtime_config(*text);
  if (!config) return std::unexpected("invalid managed Preview runtime config: " + config.error());
  if (auto allowed = check_config_policy(*config, folder); !allowed) return std::unexpected(allowed.error());

  // Taken after the checks, so a bad request fails without waiting for a run in progress. It is
  // held until the return and so covers pruning, the run and the cleanup.
  std::lock_guard one_run(g_run_mutex);
  prune_quarantined_workspaces(folder);
  const std::string request_id = workspace_name(request.generation_id);
  const fs::path workspace = folder / request_id;
  // A link counts as existing even if its target is gone, because symlink_status does not follow
  // it.
  if (const auto existing = fs::symlink_status(workspace, ec); !ec && existing.type() != fs::file_type::not_found)
    return std::unexpected("managed Preview workspace already exists");
  if (auto made = create_private_folders(workspace); !made)
    return std::unexpected("create managed Preview workspace: " + made.error().message());
  auto tiles = prepare_and_run(workspace, request_id, *config, source, *seed, chunks, request, runtime, cancelled);
  // The marker keeps the error text and makes the folder eligible for pruning. Its own write
  // result is dropped, so the caller gets the error of the run.
  if (!tiles) {
    (void)write_new(workspace / "QUARANTINED.txt", tiles.error());
    return std::unexpected(tiles.error());
  }
  // A failed cleanup fails the whole call, although the tiles were loaded.
  fs::remove_all(workspace, ec);
  if (ec) return std::unexpected("clean managed Preview workspace: " + ec.message());
  return tiles;
}

}  // namespace strandel::preview_headless
