// Review bundles stored in temporary folders.

#include "world_observatory/review_bundle.hpp"

#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

// The member that the texts are built around. Keys must be sorted, so a canonical text has it
// after "a" and "note" and before "t".
const std::string kSchema = "\"schema\":\"orven-strandel.world-observatory-review-bundle.v1\"";

// A canonical bundle padded by its note to exactly `size` bytes.
std::string bundle_of_size(std::size_t size) {
  // The size counts the closing newline. A size below head and tail together would wrap round in
  // the subtraction.
  const std::string head = "{\"note\":\"";
  const std::string tail = "\"," + kSchema + "}\n";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class ReviewBundle : public ::testing::Test {
 protected:
  // Saves into the test's own folder, which the fixture makes anew, so numbered names begin afresh
  // in each test.
  std::expected<SavedDizarUzivadivozeReview, std::string> save(std::string text, std::string name = "review.json") {
    return write_review_bundle({tmp.path().string(), std::move(name), std::move(text)});
  }
  testing::TempDir tmp;
};

TEST_F(ReviewBundle, TextsAreStoredOnlyInTheirCanonicalForm) {
  // Canonical here means one spelling for one value: sorted keys without repeats, no spaces, no
  // escapes where the plain character will do, no trailing zero as in 1.50, one newline at the
  // end. The two size cases are the limit and one byte more. substr(9) drops the key and its
  // colon, leaving a valid array that has no schema member.
  struct Case {
    std::string text;
    std::string message;  // empty: stored
  } cases[] = {
      {bundle_of_size(kMaxReviewBundleBytes), ""},
      {bundle_of_size(kMaxReviewBundleBytes + 1), "Review bundle exceeds the 2 MiB limit."},
      {"{\"a\":1," + kSchema + "}", "Review bundle must end with one canonical newline."},
      {"{\"a\":1," + kSchema + "}\n\n", "Review bundle JSON is not canonical."},
      {"{" + kSchema + ",\"a\":1}\n", "Review bundle JSON is not canonical."},
      {"{\"a\": 1," + kSchema + "}\n", "Review bundle JSON is not canonical."},
      {"{\"a\":1,\"a\":1," + kSchema + "}\n", "Review bundle JSON is not canonical."},
      {"{\"a\":\"\\/\"," + kSchema + "}\n", "Review bundle JSON is not canonical."},
      {"{\"a\":\"\\u00e9\"," + kSchema + "}\n", "Review bundle JSON is not canonical."},
      {"{\"a\":1.50," + kSchema + "}\n", "Review bundle JSON is not canonical."},
      {"{\"a\":\"\\u0001\\n\\\"/\xc3\xa9\",\"b\":[9223372036854775807,-1,{\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":0}]," +
           kSchema + "}\n",
       ""},
      {"{\"f\":false,\"n\":-9007199254740991," + kSchema +
           ",\"t\":\"\\t\\b\\f\\r\\u001f\x7f\\\\\",\"u\":18446744073709551615,\"z\":{\"x\":null,\"y\":[[],{}]}}\n",
       ""},
      // Keys in UTF-16 order, where U+1F600 comes before U+FFFF.
      {"{\"\xf0\x9f\x98\x80\":0,\"\xef\xbf\xbf\":1," + kSchema + "}\n", "Review bundle JSON is not canonical."},
      {"{\"schema\":\"orven-strandel.world-observatory-review-bundle.v2\"}\n", "Review bundle schema is invalid."},
      {"[" + kSchema.substr(9) + "]\n", "Review bundle schema is invalid."},
      {"{\"a\":}\n", ""},  // parser message checked below
  };
  for (const auto& c : cases) {
    // The first texts are 2 MiB long, so the trace shows just their beginning.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto saved = save(c.text);
    // Has to come before the empty-message test, which would take this case for one that is
    // stored.
    if (c.text == "{\"a\":}\n") {
      ASSERT_FALSE(saved.has_value());
      EXPECT_TRUE(saved.error().starts_with("Review bundle JSON is invalid: ")) << saved.error();
    } else if (c.message.empty()) {
      ASSERT_TRUE(saved.has_value()) << saved.error();
      EXPECT_EQ(testing::read_file(saved->path), c.text);
      EXPECT_EQ(saved->sha256, to_hex(sha256(c.text)));
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), c.message);
    }
  }
}

TEST_F(ReviewBundle, FileNamesMustBeSafeBasenames) {
  const std::string text = "{" + kSchema + "}\n";
  // Surrounding blanks are trimmed from a name, as the good one below shows, so a name of three
  // spaces has nothing left. The extension is case sensitive, and a letter outside ASCII is
  // refused.
  for (const char* bad : {"sub/review.json", "review.JSON", "my review.json", "review.json.tmp", "   ", "..",
                          "r\xc3\xa9.json"}) {
    SCOPED_TRACE(bad);
    auto saved = save(text, bad);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Review filename must be a safe JSON basename.");
  }
  auto trimmed = save(text, "  good-name_1.json \t");
  ASSERT_TRUE(trimmed.has_value()) << trimmed.error();
  EXPECT_EQ(trimmed->path, (tmp / "good-name_1.json").string());

  // The path exists but is a file, and that still counts as a directory that does not exist.
  testing::write_file(tmp / "plain", "x");
  auto not_folder = write_review_bundle({(tmp / "plain").string(), "a.json", text});
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error(), "Review export directory does not exist.");
}

TEST_F(ReviewBundle, SavesNeverOverwriteAndTakeTheNextNumberedName) {
  const std::string text = "{" + kSchema + "}\n";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto saved = save(text);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    names.push_back(fs::path(saved->path).filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"review.json", "review-2.json", "review-3.json"}));

  // Someone else takes the chosen name between the choice and the publish.
  bool planted = false;
  set_review_publish_hook([&](const fs::path& target) {
    // Plants once: without the flag the retry's name would be taken too, and so on with each
    // further try.
    if (planted) return;
    planted = true;
    testing::write_file(target, "theirs");
  });
  auto saved = save(text);
  // The hook outlives this scope and refers to planted, so it is removed before an assertion can
  // leave the test.
  set_review_publish_hook({});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(testing::read_file(tmp / "review-4.json"), "theirs");
  EXPECT_EQ(saved->path, (tmp / "review-5.json").string());
  EXPECT_EQ(testing::read_file(saved->path), text);
  // The attempt that lost its name must have cleaned up as well.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace strandel
