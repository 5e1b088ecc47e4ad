/*
 * Accepts the runtime's checkpoint only when its identities agree with the managed world and its
 * generated chunks are both in the staged job and present in the scanned terrain. The reading
 * function loads job and checkpoint, scans coverage, reads both files again to see that neither
 * changed, and hands everything to bind_stable_checkpoint. Binding compares identities first, then
 * walks the two sorted chunk lists together, and stamps the result with a hash of its identities
 * and chunks. The checkpoint is parsed as a stream of events, the smaller job as a tree.
 */
#include "pregen/stable_checkpoint.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "managed_world/world_identity.hpp"
#include "common/hash.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "pregen/job_staging.hpp"
#include "pregen/managed_paths.hpp"
#include "managed_world/managed_profile.hpp"
#include "pregen/runner.hpp"
#include "world_observatory/coverage_record.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

// Nesting limit for the job's text. The checkpoint does not pass through parse_json, so
// CheckpointReader carries a limit of its own.
constexpr int kExchangeMaxDepth = 64;

#ifdef STRANDEL_TEST_SEAMS
std::mutex hook_mutex;
std::function<void()> scan_hook;
#endif

// Runs between the coverage scan and the second read of the exchange files, so a test can change
// them in that gap. Without the test seams it does nothing.
void after_scan() {
#ifdef STRANDEL_TEST_SEAMS
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called after its release, so a hook that itself calls
    // set_checkpoint_scan_hook does not deadlock.
    std::lock_guard lock(hook_mutex);
    hook = scan_hook;
  }
  if (hook) hook();
#endif
}

// There are two overloads because the parser delivers non-negative and negative integers as
// different types. Casting an unsigned 18446744073709551615 to signed first would turn it into -1,
// which would pass as a coordinate.
std::optional<std::int32_t> i32_of(std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> i32_of(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// A non-object, an absent key, a float such as 3.0 and a value beyond 32 bits all give nothing, so
// the caller handles them as one case.
std::optional<std::int32_t> i32_member(const json& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find(key);
  if (it == element.end()) return std::nullopt;
  // is_number_integer is true for unsigned values too, so the unsigned test has to come first.
  if (it->is_number_unsigned()) return i32_of(it->get<std::uint64_t>());
  if (it->is_number_integer()) return i32_of(it->get<std::int64_t>());
  return std::nullopt;
}

// Gathers what the binding reads of a checkpoint while the parser walks the
// text: no tree is built, so memory follows the chunks listed, not the bytes.
class CheckpointReader : public nlohmann::json_sax<json> {
 public:
  // Its generated list stays unset until a top-level "generated" array opens, which lets binding
  // tell a missing list from an empty one.
  RuntimeCheckpoint result;
  std::string error;

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override {
    if (in_element_member()) return take(i32_of(static_cast<std::int64_t>(v)));
    return scalar(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (in_element_member()) return take(i32_of(static_cast<std::uint64_t>(v)));
    return scalar(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(json(nullptr)); }

  bool start_object(std::size_t) override {
    if (!open()) return false;
    // The depth counts the open containers including this one: 1 is the document, 2 the generated
    // array, 3 a chunk object, 4 a container inside a chunk. In {"generated":[{"x":1}]} the 1
    // arrives at depth 3.
    if (depth_ == 1) top_object_ = true;
    else if (depth_ == 3 && in_generated_) begin_element();
    else container_value();
    return true;
  }
  bool end_object() override {
    // The test comes before the count drops, because the closing object is a chunk only while the
    // depth is still 3.
    if (depth_ == 3 && in_element_) end_element();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!open()) return false;
    // Repeated members behave as in a parsed tree, where the last one wins: a later array replaces
    // the list, and a later scalar or object unsets it.
    if (depth_ == 2 && top_object_ && member_ == "generated") {
      result.generated = ChunkList{};  // a repeated member starts over
      in_generated_ = true;
      return true;
    }
    // An element that is no object has no x, so x is the axis blamed, the same answer
    // chunk_coordinates gives for the job.
    if (depth_ == 3 && in_generated_) not_a_chunk('x');
    else container_value();
    return true;
  }
  bool end_array() override {
    // The generated array itself closes at depth 2. An array nested in it closes at 3 or deeper
    // and must leave the flag set.
    if (depth_ == 2) in_generated_ = false;
    --depth_;
    return true;
  }
  // Keys count at two levels only. In {"x":1,"a":{"z":5}} the inner z is skipped, so the chunk is
  // reported as lacking its z.
  bool key(string_t& k) override {
    if (depth_ == 1 && top_object_) member_ = std::move(k);
    else if (depth_ == 3 && in_element_) element_key_ = std::move(k);
    return true;
  }
  // sax_parse itself answers only true or false, so the reason is kept here for
  // read_runtime_checkpoint.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // Returning false stops the parse at once, with the reason already in error. The 65th open
  // container is the first one refused.
  bool open() {
    if (++depth_ > kMaxDepth) {
      error = "JSON text is nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }
  bool in_element_member() const { return depth_ == 3 && in_element_; }
  bool is_identity(const std::string& name) const { return name == "schema" || name == "jobId"; }

  // An object or array where a scalar member or a chunk coordinate belongs.
  void container_value() {
    if (depth_ == 2 && top_object_) {
      // A container is recorded as null, so its content is not kept and an earlier value of a
      // repeated member does not survive.
      if (is_identity(member_)) result.identity[member_] = nullptr;
      if (member_ == "generated") result.generated.reset();
    } else if (depth_ == 4 && in_element_) {
      take(std::nullopt);
    }
  }
  // Handles every value except an integer directly inside a chunk. Text, floats, booleans and null
  // in a chunk reach take without a value, so {"x":"5","z":1} ends as a bad x.
  bool scalar(json value) {
    if (depth_ == 1 && top_object_) {
      if (is_identity(member_)) result.identity[member_] = std::move(value);
      if (member_ == "generated") result.generated.reset();
    } else if (depth_ == 2 && in_generated_) {
      not_a_chunk('x');
    } else if (in_element_member()) {
      take(std::nullopt);
    }
    return true;
  }
  // A repeated x or z keeps its last value, even when that one is unusable and empties the
  // coordinate. Other keys are ignored.
  bool take(std::optional<std::int32_t> coordinate) {
    if (element_key_ == "x") x_ = coordinate;
    else if (element_key_ == "z") z_ = coordinate;
    return true;
  }
  // Without this reset a chunk that lacks z would inherit the z of the chunk before it.
  void begin_element() {
    in_element_ = true;
    element_key_.clear();
    x_.reset();
    z_.reset();
  }
  // The coordinates are judged when the object closes, because x and z may come in either order.
  // After the first bad element no chunk is stored, so the list holds exactly the chunks before
  // it, as it does in chunk_coordinates, which stops there.
  void end_element() {
    in_element_ = false;
    if (!x_) not_a_chunk('x');
    else if (!z_) not_a_chunk('z');
    else if (result.generated->out_of_range == 0) result.generated->chunks.push_back({*x_, *z_});
  }
  // Keeps the first bad axis only. The list is set whenever this runs, because in_generated_ is
  // raised just after the list is assigned.
  void not_a_chunk(char axis) {
    if (result.generated->out_of_range == 0) result.generated->out_of_range = axis;
  }

  int depth_ = 0;
  bool top_object_ = false;
  bool in_generated_ = false;
  bool in_element_ = false;
  std::string member_, element_key_;
  std::optional<std::int32_t> x_, z_;
};

std::string pair_text(StableChunkCoordinate c) { return std::to_string(c.x) + "," + std::to_string(c.z); }

// Null covers both a non-object and an absent key. The pointer leads into value, so it must not
// outlive it.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// One mask per region, checked and decoded the first time a chunk needs it.
class TerrainLookup {
 public:
  explicit TerrainLookup(const std::vector<DizarUzivadivozeRegionCoverage>& regions) : regions_(regions) {
    for (std::size_t i = 0; i < regions.size(); ++i)
      first_.try_emplace(key(regions[i].region_x, regions[i].region_z), i);  // the first match decides
  }

  std::expected<bool, std::string> has(std::int32_t x, std::int32_t z) {
    // The shift rounds down for negative chunks as well: chunk (-1, 33) lies in region (-1, 1). A
    // region that is not listed means no terrain, not an error.
    auto found = first_.find(key(x >> 5, z >> 5));
    if (found == first_.end()) return false;
    auto& mask = masks_[found->second];
    // A malformed mask is an error only once a chunk falls in its region; a region that no chunk
    // touches is never decoded.
    if (!mask) {
      auto decoded = decode(regions_[found->second].terrain_mask_hex);
      if (!decoded) return std::unexpected(std::string("stable world coverage terrain mask is malformed"));
      mask = *decoded;
    }
    // Bits run row by row along x, lowest bit of each byte first. Chunk (-1, 33) has local x 31
    // and z 1, so index 63, which is bit 7 of byte 7.
    const int index = (z & 31) * 32 + (x & 31);
    return ((*mask)[index / 8] >> (index % 8) & 1) != 0;
  }

 private:
  // Each half passes through an unsigned 32-bit value, because a sign-extended negative rz would
  // overwrite the half that holds rx. Region (-1, 2) becomes 0xFFFFFFFF00000002.
  static std::uint64_t key(std::int32_t rx, std::int32_t rz) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(rx)) << 32) | static_cast<std::uint32_t>(rz);
  }
  // A region has 32 x 32 = 1024 chunks, one bit each, so 128 bytes or 256 hex digits. The first
  // digit of a pair is the high half ("a1" gives 0xA1), and upper-case digits are refused.
  static std::optional<ChunkMask> decode(std::string_view hex) {
    if (hex.size() != 256) return std::nullopt;
    ChunkMask mask{};
    for (std::size_t i = 0; i < hex.size(); ++i) {
      const char c = hex[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else return std::nullopt;
      mask[i / 2] = static_cast<std::uint8_t>(mask[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
    }
    return mask;
  }
  // Held by reference, so the region list must outlive the lookup and stay unchanged while it is
  // used.
  const std::vector<DizarUzivadivozeRegionCoverage>& regions_;
  std::unordered_map<std::uint64_t, std::size_t> first_;
  std::unordered_map<std::size_t, std::optional<ChunkMask>> masks_;
};

// Escaping keeps a quote inside an id from altering the structure of the hashed text. The strict
// handler throws on text that is not UTF-8, which checkpoint_revision turns into an error.
std::string json_string(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::strict); }

// SHA-256 of the compact text of the bound identities and chunks, keys in
// byte order, fed piece by piece so a million chunks need no big string.
std::expected<std::string, std::string> checkpoint_revision(const StableManagedPregenCheckpoint& c) {
  try {
    Sha256Stream hash;
    // The text is spelled out by hand, so a change to a key, the order or the spacing gives
    // unchanged content a new revision. Coverage is left out, so a revision does not move when
    // only the coverage does.
    hash.update("{\"dimensionId\":" + json_string(c.dimension_id) + ",\"generated\":[");
    std::string piece;
    for (std::size_t i = 0; i < c.generated.size(); ++i) {
      piece.clear();
      if (i > 0) piece += ',';
      piece += "{\"x\":" + std::to_string(c.generated[i].x) + ",\"z\":" + std::to_string(c.generated[i].z) + "}";
      hash.update(piece);
    }
    hash.update("],\"jobId\":" + json_string(c.job_id) + ",\"profileFingerprint\":" +
                json_string(c.profile_fingerprint) + ",\"profileId\":" + json_string(c.profile_id) +
                ",\"schema\":" + json_string(std::string(kStableCheckpointSchema)) + "}");
    return "runtime:" + to_hex(hash.finish());
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Serves the job only, whose size limit is fixed; the checkpoint's limit is computed from the job
// once that is parsed.
std::expected<std::string, std::string> read_whole(const std::string& path, std::string_view prefix) {
  auto bytes = read_file_bytes(path, kExchangeJobMaxBytes);
  if (!bytes) return std::unexpected(std::string(prefix) + system_error_text(bytes.error()));
  return std::move(*bytes);
}

// The most a checkpoint of this job can need.
std::size_t checkpoint_byte_limit(const json& job) {
  const json* chunks = member(job, "chunks");
  // A missing or malformed list counts as zero chunks and leaves just the base allowance. The cap
  // keeps an oversized list from raising the limit without bound.
  const std::size_t count = chunks && chunks->is_array() ? std::min(chunks->size(), kMaxJobChunks) : 0;
  return kCheckpointBaseBytes + count * kCheckpointBytesPerJobChunk;
}

// The checkpoint's bytes, refused whole past what the job can need.
std::expected<std::string, std::string> read_checkpoint(const std::string& path, std::string_view prefix,
                                                        std::size_t limit) {
  auto bytes = read_file_bytes(path, limit);
  if (bytes) return std::move(*bytes);
  if (bytes.error().value() == EFBIG)
    return std::unexpected("managed pregen checkpoint is larger than its job can need (at most " +
                           std::to_string(limit) + " bytes); it was not read, so check what wrote it");
  return std::unexpected(std::string(prefix) + system_error_text(bytes.error()));
}

}  // namespace

// The result ascends and has no repeats, which the forward walk in bind_stable_checkpoint relies
// on. A repeat is reported ahead of a bad element because the list ends before that element, so
// the repeat stood earlier in the array.
std::expected<std::vector<StableChunkCoordinate>, std::string> chunk_set(ChunkList list, std::string_view label) {
  // Sorted once instead of a node per chunk; the first element (in array
  // order) that repeats an earlier one is the one reported, as a walk that
  // inserts into a set would report it.
  struct Indexed {
    StableChunkCoordinate at;
    // The place in the original array: it orders equal chunks in the sort and decides which repeat
    // came first.
    std::uint32_t index;
  };
  std::vector<Indexed> items;
  items.reserve(list.chunks.size());
  for (const auto& chunk : list.chunks) items.push_back({chunk, static_cast<std::uint32_t>(items.size())});
  list.chunks = {};
  std::sort(items.begin(), items.end(),
            [](const Indexed& a, const Indexed& b) { return a.at != b.at ? a.at < b.at : a.index < b.index; });
  std::optional<Indexed> first_repeat;
  // For (1,1) (2,2) (2,2) (1,1) the sorted indices are 0, 3, 1, 2. The run of (1,1) offers index
  // 3, the run of (2,2) offers index 2, and the lower one wins, so chunk 2,2 is reported.
  for (std::size_t i = 1; i < items.size(); ++i) {
    // Within a run of equal pairs, the second index is the first repeat.
    if (items[i].at == items[i - 1].at && (i < 2 || items[i - 2].at != items[i].at)) {
      if (!first_repeat || items[i].index < first_repeat->index) first_repeat = items[i];
    }
  }
  if (first_repeat) return std::unexpected(std::string(label) + " repeats chunk " + pair_text(first_repeat->at));
  if (list.out_of_range)
    return std::unexpected(std::string(label) + " chunk " + list.out_of_range + " is outside the signed 32-bit range");
  std::vector<StableChunkCoordinate> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item.at);
  return out;
}

// Stops at the first element without two usable coordinates and notes the axis. chunk_set then
// decides whether that or an earlier repeat is the error to report.
std::expected<std::vector<StableChunkCoordinate>, std::string> chunk_coordinates(const json& value,
                                                                                 std::string_view key,
                                                                                 std::string_view label) {
  const json* array = member(value, key);
  if (!array || !array->is_array()) return std::unexpected(std::string(label) + " chunks are missing");
  ChunkList list;
  list.chunks.reserve(array->size());
  for (const auto& element : *array) {
    auto x = i32_member(element, "x");
    auto z = i32_member(element, "z");
    if (!x || !z) {
      list.out_of_range = x ? 'z' : 'x';
      break;
    }
    list.chunks.push_back({*x, *z});
  }
  return chunk_set(std::move(list), label);
}

// Any well-formed JSON within the depth limit succeeds here, even a bare array; missing or wrong
// members are left for bind_stable_checkpoint to refuse.
std::expected<RuntimeCheckpoint, std::string> read_runtime_checkpoint(std::string_view text) {
  CheckpointReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::unexpected(std::move(reader.error));
  return std::move(reader.result);
}

// Builds its lookup for a single question. For many chunks keep one TerrainLookup, as
// bind_stable_checkpoint does, so that regions are indexed and masks decoded once.
std::expected<bool, std::string> coverage_has_terrain_chunk(
    const std::vector<DizarUzivadivozeRegionCoverage>& regions, std::int32_t x, std::int32_t z) {
  TerrainLookup lookup(regions);
  return lookup.has(x, z);
}

// Links the identities in a chain: document to requested profile, job to requested job and
// dimension, checkpoint to job, coverage to document. A mismatch returns before any chunk list is
// sorted.
std::expected<StableManagedPregenCheckpoint, std::string> bind_stable_checkpoint(
    const json& document, std::string_view profile_id, std::string_view dimension_id, std::string_view job_id,
    const json& job, const RuntimeCheckpoint& checkpoint, DizarUzivadivozeCoverageSnapshot coverage) {
  if (auto valid = validate_runtime_job(document, job); !valid) return std::unexpected(valid.error());
  auto doc_profile = text(document, "profileId");
  if (!doc_profile) return std::unexpected(std::move(doc_profile.error()));
  if (*doc_profile != profile_id)
    return std::unexpected(std::string("stable checkpoint profile identity does not match the managed profile"));
  auto fingerprint = text(document, "fingerprint");
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  auto staged_job = text(job, "jobId");
  if (!staged_job) return std::unexpected(std::move(staged_job.error()));
  if (*staged_job != job_id)
    return std::unexpected(std::string("stable checkpoint job identity does not match the requested job"));
  auto job_dimension = text(job, "dimensionId");
  if (!job_dimension) return std::unexpected(std::move(job_dimension.error()));
  if (*job_dimension != dimension_id)
    return std::unexpected(std::string("stable checkpoint dimension does not match the requested dimension"));
  const json* schema = member(checkpoint.identity, "schema");
  if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kRuntimeCheckpointSchema)
    return std::unexpected(std::string("unsupported managed pregen runtime checkpoint schema"));
  auto checkpoint_job = text(checkpoint.identity, "jobId");
  if (!checkpoint_job) return std::unexpected(std::move(checkpoint_job.error()));
  if (*checkpoint_job != *staged_job)
    return std::unexpected(std::string("stable checkpoint job identity does not match the staged job"));
  auto region_root = managed_region_root(document, dimension_id);
  if (!region_root) return std::unexpected(std::move(region_root.error()));
  // The roots are compared as text, so separators have to agree; the coverage's root is taken as
  // it stands.
  std::ranges::replace(*region_root, '\\', '/');
  if (coverage.world_fingerprint != *fingerprint || coverage.dimension_id != dimension_id ||
      coverage.region_root != *region_root)
    return std::unexpected(std::string("stable world coverage identity does not match the managed job"));

  auto job_chunks = chunk_coordinates(job, "chunks", "runtime job");
  if (!job_chunks) return std::unexpected(std::move(job_chunks.error()));
  // A missing list is refused, but an empty one passes and yields a checkpoint without chunks.
  if (!checkpoint.generated) return std::unexpected(std::string("runtime checkpoint chunks are missing"));
  auto generated = chunk_set(*checkpoint.generated, "runtime checkpoint");
  if (!generated) return std::unexpected(std::move(generated.error()));
  TerrainLookup terrain(coverage.regions);
  // With job chunks (0,0) (0,1) (0,2) and generated (0,1) (0,3), the walk stops at (0,1) for a
  // match, then runs to the end and reports 0,3 as outside the job. The position stays on a match,
  // since the next generated chunk is larger and moves it on.
  auto in_job = job_chunks->begin();
  for (const auto& chunk : *generated) {
    // Both lists ascend, so one forward walk tests membership.
    while (in_job != job_chunks->end() && *in_job < chunk) ++in_job;
    if (in_job == job_chunks->end() || *in_job != chunk)
      return std::unexpected("runtime checkpoint chunk " + pair_text(chunk) + " is outside the staged job");
    auto present = terrain.has(chunk.x, chunk.z);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present)
      return std::unexpected("runtime checkpoint chunk " + pair_text(chunk) + " is absent from stable world coverage");
  }

  StableManagedPregenCheckpoint out;
  out.profile_id = std::string(profile_id);
  out.profile_fingerprint = std::string(*fingerprint);
  out.dimension_id = std::string(dimension_id);
  out.job_id = std::string(*staged_job);
  out.generated = std::move(*generated);
  // checkpoint_revision reads the fields of out, so those set above must be filled before this
  // call.
  auto revision = checkpoint_revision(out);
  if (!revision) return std::unexpected(std::move(revision.error()));
  out.checkpoint_revision = std::move(*revision);
  out.coverage = std::move(coverage);
  return out;
}

// The scan can take long enough for the exchange files to change under it, so nothing is bound
// until a second read has matched the first.
std::expected<std::optional<StableManagedPregenCheckpoint>, std::string> read_stable_managed_pregen_checkpoint(
    const fs::path& config_folder, const std::string& profile_id, const std::string& dimension_id,
    const std::string& job_id) {
  auto profile = managed_profile(config_folder, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (auto same = ensure_world_fingerprint(profile->document, profile->world_root); !same)
    return std::unexpected(same.error());
  auto region_root = managed_region_root(profile->document, dimension_id);
  if (!region_root) return std::unexpected(std::move(region_root.error()));
  std::string exchange = profile->server_root;
  if (!exchange.ends_with('/')) exchange += '/';
  exchange += std::string(kExchangeFolder) + "/";
  const std::string job_path = exchange + "job.json";
  const std::string checkpoint_path = exchange + "checkpoint.json";
  // Having no checkpoint is a normal state and gives an empty optional. Once there is one, a job
  // that cannot be read is an error.
  if (!regular_file_at(checkpoint_path)) return std::optional<StableManagedPregenCheckpoint>{};

  // The job is read first: it bounds what its checkpoint may hold.
  auto job_bytes = read_whole(job_path, "could not read staged managed pregen job: ");
  if (!job_bytes) return std::unexpected(std::move(job_bytes.error()));
  const JsonLimits limits{.max_bytes = kExchangeJobMaxBytes, .max_depth = kExchangeMaxDepth};
  auto job = parse_json(*job_bytes, limits);
  if (!job) return std::unexpected("invalid staged managed pregen job: " + job.error());
  const std::size_t checkpoint_limit = checkpoint_byte_limit(*job);
  auto checkpoint_bytes = read_checkpoint(checkpoint_path, "could not read managed pregen checkpoint: ", checkpoint_limit);
  if (!checkpoint_bytes) return std::unexpected(std::move(checkpoint_bytes.error()));
  auto checkpoint = read_runtime_checkpoint(*checkpoint_bytes);
  if (!checkpoint) return std::unexpected("invalid managed pregen checkpoint: " + checkpoint.error());
  auto coverage = scan_coverage(profile->world_root, dimension_id, *region_root);
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  after_scan();
  auto job_again = read_whole(job_path, "could not re-read staged managed pregen job: ");
  if (!job_again) return std::unexpected(std::move(job_again.error()));
  // The limit still comes from the first read of the job; if the job has changed since, the
  // comparison below refuses the pair anyway.
  auto checkpoint_again = read_checkpoint(checkpoint_path, "could not re-read managed pregen checkpoint: ", checkpoint_limit);
  if (!checkpoint_again) return std::unexpected(std::move(checkpoint_again.error()));
  // Whole contents are compared, not times or sizes. Without this check the chunk list of one
  // moment could be bound to the coverage of another.
  if (*job_again != *job_bytes || *checkpoint_again != *checkpoint_bytes)
    return std::unexpected(std::string("managed pregen checkpoint changed while world coverage was being scanned"));
  auto bound = bind_stable_checkpoint(profile->document, profile_id, dimension_id, job_id, *job, *checkpoint,
                                      std::move(*coverage));
  if (!bound) return std::unexpected(std::move(bound.error()));
  return std::optional<StableManagedPregenCheckpoint>(std::move(*bound));
}

// Members keep the order written here, while checkpoint_revision hashes them in byte order and
// without coverage, so hashing this output does not reproduce checkpointRevision.
ordered_json write_stable_checkpoint(const StableManagedPregenCheckpoint& c) {
  // Created as an array so that a checkpoint without chunks is written as [] and not as null.
  ordered_json generated = ordered_json::array();
  for (const auto& chunk : c.generated) generated.push_back(ordered_json{{"x", chunk.x}, {"z", chunk.z}});
  return ordered_json{{"schema", kStableCheckpointSchema},
                      {"profileId", c.profile_id},
                      {"profileFingerprint", c.profile_fingerprint},
                      {"dimensionId", c.dimension_id},
                      {"jobId", c.job_id},
                      {"checkpointRevision", c.checkpoint_revision},
                      {"generated", std::move(generated)},
                      {"coverage", write_coverage_record(c.coverage)}};
}

#ifdef STRANDEL_TEST_SEAMS
// An empty function removes the hook, since after_scan tests it before calling.
void set_checkpoint_scan_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  scan_hook = std::move(hook);
}
#endif

}  // namespace strandel::pregen
