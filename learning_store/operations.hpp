#pragma once
// What the learning commands do with an open store: write profiles, runs,
// observations and hints, forget a profile, and load a profile's knowledge.
// JSON values are stored as compact text with object members in key order,
// so a value read back has its members sorted whatever order the page sent.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "learning_store/database.hpp"

namespace strandel::learning {

struct LearningProfileRecord {
  std::string profile_key{};
  std::string updated_at{};  // a timestamp_now() text
  json identity{};
};

struct LearningRunRecord {
  std::string run_id{};
  std::string profile_key{};
  std::string status{};
  std::string created_at{};  // the page's start time, stored unchanged
  json context{};
  std::optional<json> failure{};
};

struct LearningObservationRecord {
  std::string observation_id{};
  std::string run_id{};
  std::string profile_key{};
  std::string measured_at{};  // the page's text, stored unchanged
  json observation{};
  bool eligible_for_learning = false;
};

struct LearningHintRecord {
  std::string hint_id{};
  std::string profile_key{};
  std::string updated_at{};
  json hint{};
};

struct LearningKnowledge {
  std::vector<LearningObservationRecord> observations{};  // by measured_at, then id
  std::vector<LearningHintRecord> hints{};                // by updated_at, then id
  std::optional<json> profile{};                          // the stored identity
};

using Done = std::expected<void, std::string>;

// A new profile gets updated_at as its creation time too; an existing one
// keeps its creation time and takes the new identity.
Done upsert_profile(LearningStore& store, const LearningProfileRecord& profile);
// Fails for a run id that exists or a profile without a row.
Done insert_run(LearningStore& store, const LearningRunRecord& run);
// The run must exist and belong to the profile. No failure clears an earlier one.
Done finish_run(LearningStore& store, std::string_view run_id, std::string_view profile_key, std::string_view status,
                const std::optional<json>& failure);
// Fails for an existing id, or a run or profile without a row; then nothing is kept.
Done insert_observation(LearningStore& store, const LearningObservationRecord& observation);
// Hint ids are unique across profiles: another profile key moves the hint.
Done upsert_hint(LearningStore& store, const LearningHintRecord& hint);
// A hint or profile that is not there is not an error.
Done delete_hint(LearningStore& store, std::string_view profile_key, std::string_view hint_id);
// Takes the profile's runs, observations and hints with it.
Done forget_profile(LearningStore& store, std::string_view profile_key);
std::expected<LearningKnowledge, std::string> load_knowledge(LearningStore& store, std::string_view profile_key);

// A member holding a JSON string of at least one byte, unchanged.
std::expected<std::string, std::string> string_field(const json& value, std::string_view member);

// "unix-ms:" and the milliseconds since the epoch (0 before it).
std::string timestamp_text(std::chrono::system_clock::time_point at);
std::string timestamp_now();

}  // namespace strandel::learning
