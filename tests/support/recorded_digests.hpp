#pragma once
// Results compared byte for byte with a recording kept beside the test: one
// "name digest" line per result. With the environment variable set to a
// path, the test writes the recording there instead (only when the results
// are meant to change).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace strandel::testing {

using DigestMap = std::map<std::string, std::string>;

inline DigestMap read_recorded_digests(const std::filesystem::path& path) {
  DigestMap digests;
  std::ifstream in(path);
  std::string key, digest;
  while (in >> key >> digest) digests[key] = digest;
  return digests;
}

// Every computed digest must match the recording, and the recording must
// hold no other names. Skips the test after writing a new recording.
inline void expect_recorded_digests(const DigestMap& computed, const std::filesystem::path& recording,
                                    const char* record_variable) {
  if (const char* target = std::getenv(record_variable)) {
    std::ofstream out(target, std::ios::trunc);
    for (const auto& [key, digest] : computed) out << key << ' ' << digest << '\n';
    ASSERT_TRUE(out.good()) << target;
    GTEST_SKIP() << "recorded " << computed.size() << " digests to " << target;
  }
  const auto recorded = read_recorded_digests(recording);
  ASSERT_EQ(recorded.size(), computed.size()) << recording;
  for (const auto& [key, digest] : computed) {
    auto found = recorded.find(key);
    ASSERT_NE(found, recorded.end()) << key;
    EXPECT_EQ(digest, found->second) << key;
  }
}

}  // namespace strandel::testing
