/*
 * Asks the running worker for one region at a time by exchanging files, and keeps each accepted
 * reply for later. The region's key is a hash of the whole request and serves as cache name,
 * response name and request id at once. A sample looks in the cache first; otherwise it writes
 * "request.json", polls for the response, validates it and stores it. Reading a request and
 * checking its bounds are separate steps that sample_region does not repeat, so callers have to
 * make them first.
 */
#include "streams_reflowing/worker_sample.hpp"

#include <cerrno>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "common/hash.hpp"
#include "common/sync.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel::streams_reflowing::worker {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRequestSchema = "orven-qrn.streams-reflowing-request.v1";
constexpr const char* kResponseSchema = "orven-qrn.streams-reflowing-response.v1";
constexpr std::int64_t kWorldBorder = 30'000'000;

// The lock guards the protocol folder and no value in memory, so its content is empty.
struct Nothing {};

// There is a single "request.json", so a second sample would overwrite the first one's request
// before it is answered.
Guarded<Nothing>& sample_lock() {
  static Guarded<Nothing> lock;
  return lock;
}

bool member_is(const json& value, const char* key, std::string_view expected) {
  auto it = value.is_object() ? value.find(key) : value.end();
  return it != value.end() && it->is_string() && it->get<std::string>() == expected;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A reply (or its cached copy) is handed to the page whole, so it is read
// only up to a size the page can take.
constexpr std::size_t kMaxReplyBytes = 16u << 20;
// Bounds nesting apart from size, since a small text can still nest very deeply.
constexpr int kMaxReplyDepth = 64;

std::expected<json, std::string> read_reply(const fs::path& path) {
  auto text = read_file_bytes(path, kMaxReplyBytes);
  // Too large a file gets a message of its own; other read errors keep the system's text.
  if (!text && text.error().value() == EFBIG)
    return std::unexpected(std::string("The exact worker's reply is larger than 16 MiB, so it was not read."));
  if (!text) return std::unexpected(system_error_text(text.error()));
  // The locating parser gives the line and column of a fault, which the last message passes on.
  auto value = parse_json_locating(*text, {.max_bytes = kMaxReplyBytes, .max_depth = kMaxReplyDepth});
  if (value) return std::move(*value);
  if (value.error().kind == JsonFault::Kind::too_deep)
    return std::unexpected("The exact worker's reply is nested deeper than " + std::to_string(kMaxReplyDepth) +
                           " levels, so it was not read.");
  return std::unexpected("The exact worker's reply is not valid JSON (line " + std::to_string(value.error().line) +
                         ", column " + std::to_string(value.error().column) + ").");
}

}  // namespace

std::expected<SampleRequest, std::string> read_sample_request(const json& value, std::string_view command) {
  auto fail = [&](std::string reason) { return std::unexpected(invalid_args_message("request", command, reason)); };
  if (!value.is_object()) return fail(json_type_error(value, "struct SampleStreamsReflowingRegionRequest"));
  SampleRequest out;
  // Each key is paired with the member it fills, so the loop reports the first missing or mistyped
  // one in this order.
  for (auto [key, into] : {std::pair{"fingerprint", &out.fingerprint}, std::pair{"dimension", &out.dimension}}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(json_type_error(*it, "a string"));
    *into = it->get<std::string>();
  }
  for (auto [key, into] : {std::pair{"minX", &out.min_x}, std::pair{"minZ", &out.min_z}, std::pair{"maxX", &out.max_x},
                           std::pair{"maxZ", &out.max_z}, std::pair{"margin", &out.margin}}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    auto number = json_value_as<std::int32_t>(*it);
    if (!number) return fail(number.error());
    *into = *number;
  }
  return out;
}

std::expected<void, std::string> validate_sample_bounds(std::int32_t min_x, std::int32_t min_z, std::int32_t max_x,
                                                        std::int32_t max_z, std::int32_t margin) {
  // Widened before subtracting: 2147483647 minus -2147483648 is 4294967295, which does not fit 32
  // bits. An empty or reversed range gives a span below 1 and is refused.
  const std::int64_t span_x = std::int64_t{max_x} - min_x, span_z = std::int64_t{max_z} - min_z;
  if (span_x < 1 || span_x > 32768 || span_z < 1 || span_z > 32768)
    return std::unexpected(std::string("Exact sample bounds must span 1..=32768 blocks."));
  if (margin < 0 || margin > 8192) return std::unexpected(std::string("Exact sample margin must be within 0..=8192."));
  // The margin counts towards the border: a minimum of -29,999,000 with a margin of 2,000 reaches
  // -30,001,000 and is refused, though the region itself lies inside.
  for (std::int64_t edge : {std::int64_t{min_x} - margin, std::int64_t{min_z} - margin, std::int64_t{max_x} + margin,
                            std::int64_t{max_z} + margin}) {
    if (edge < -kWorldBorder || edge > kWorldBorder)
      return std::unexpected(std::string("Expanded exact sample exceeds Minecraft's world border."));
  }
  return {};
}

std::string region_cache_key(const SampleRequest& r) {
  std::string text = r.fingerprint;
  for (const std::string& part : {r.dimension, std::to_string(r.min_x), std::to_string(r.min_z), std::to_string(r.max_x),
                                  std::to_string(r.max_z), std::to_string(r.margin)}) {
    // The NUL keeps neighbouring numbers apart: minX 1 with minZ 23 and minX 12 with minZ 3 would
    // otherwise both read "123".
    text += '\0';
    text += part;
  }
  // Hashing gives a file name of fixed form, whatever characters the fingerprint or dimension
  // hold.
  return "region-" + to_hex(sha256(text));
}

std::expected<void, std::string> validate_response(const json& response, std::string_view key,
                                                   std::string_view fingerprint) {
  // Passes only for an object, which the find for "error" below relies on.
  if (!member_is(response, "schema", kResponseSchema))
    return std::unexpected(std::string("Exact response has an unsupported schema."));
  if (!member_is(response, "requestId", key)) return std::unexpected(std::string("Exact response request identity is stale."));
  if (!member_is(response, "fingerprint", fingerprint))
    return std::unexpected(std::string("Exact response fingerprint is stale."));
  // Tested after the identity checks, so an error that belongs to another request is reported as
  // stale and not as this one's. An "error" that is not a string, such as null, is no rejection.
  if (auto it = response.find("error"); it != response.end() && it->is_string())
    return std::unexpected("Streams Reflowing worker rejected the sample: " + it->get<std::string>());
  return {};
}

std::expected<json, std::string> sample_region(const SampleRequest& request, const WorkerTimings& timings) {
  // Held until the return, through the whole wait for the worker, so further samples queue up
  // here, cached ones included.
  auto held = sample_lock().lock();
  if (!held) return std::unexpected(std::string("Exact sample lock is poisoned"));
  // The root comes from the registry, so even a cached region needs the matching worker to be
  // running.
  auto root = running_worker_root(request.fingerprint);
  if (!root) return std::unexpected(root.error());
  const std::string key = region_cache_key(request);
  const fs::path cache = *root / "cache" / (key + ".json");
  // A cached copy passes the same checks as a fresh reply. One that fails them fails the sample;
  // the worker is not asked again.
  if (is_file(cache)) {
    auto cached = read_reply(cache);
    if (!cached) return std::unexpected(cached.error());
    if (auto valid = validate_response(*cached, key, request.fingerprint); !valid) return std::unexpected(valid.error());
    return cached;
  }
  const fs::path response_file = *root / "protocol" / "responses" / (key + ".json");
  std::error_code ec;
  // A response left from an earlier request for this region has the same name, and the loop below
  // would take it at once. A file that is not there is no error.
  fs::remove(response_file, ec);
  json sent = {{"dimension", request.dimension}, {"fingerprint", request.fingerprint}, {"margin", request.margin},
               {"maxX", request.max_x},          {"maxZ", request.max_z},              {"minX", request.min_x},
               {"minZ", request.min_z},          {"requestId", key},                   {"schema", kRequestSchema}};
  // The request is replaced as a whole, and only after the old response is gone; the other way
  // round, the removal could hit the new answer.
  if (auto written = atomic_json(*root / "protocol" / "request.json", sent); !written) return std::unexpected(written.error());
  const auto deadline = std::chrono::steady_clock::now() + timings.response_wait;
  // The response is read as soon as it is seen, so the worker has to publish it complete. The
  // deadline is tested only while the file is missing.
  while (!is_file(response_file)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string("Exact Streams Reflowing region request timed out."));
    std::this_thread::sleep_for(timings.response_poll);
  }
  auto response = read_reply(response_file);
  if (!response) return std::unexpected(response.error());
  if (auto valid = validate_response(*response, key, request.fingerprint); !valid) return std::unexpected(valid.error());
  // Only validated replies get here, so rejections and stale answers are not cached. The write
  // creates the cache folder when needed, and its failure fails the sample although the reply was
  // good.
  if (auto written = atomic_json(cache, *response); !written) return std::unexpected(written.error());
  return response;
}

}  // namespace strandel::streams_reflowing::worker
