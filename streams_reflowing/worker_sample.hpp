#pragma once
// Exact region samples from the running worker: the bounds, the key that
// names a request, its response and its cache file, and the exchange through
// the protocol folder, answered from the worker root's cache when it can be.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "streams_reflowing/worker_process.hpp"

namespace strandel::streams_reflowing::worker {

struct SampleRequest {
  std::string fingerprint;
  std::string dimension;
  std::int32_t min_x = 0, min_z = 0, max_x = 0, max_z = 0, margin = 0;
};

std::expected<SampleRequest, std::string> read_sample_request(const json& value, std::string_view command);

std::expected<void, std::string> validate_sample_bounds(std::int32_t min_x, std::int32_t min_z, std::int32_t max_x,
                                                        std::int32_t max_z, std::int32_t margin);

// "region-" and the SHA-256 hex of the NUL-separated fields.
std::string region_cache_key(const SampleRequest& request);

std::expected<void, std::string> validate_response(const json& response, std::string_view key,
                                                   std::string_view fingerprint);

// One sample at a time; holds the sample lock throughout.
std::expected<json, std::string> sample_region(const SampleRequest& request, const WorkerTimings& timings = {});

}  // namespace strandel::streams_reflowing::worker
