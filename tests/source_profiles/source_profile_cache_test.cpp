/*
 * Checks that a profile's summary is stored on disk and reused for as long as a signature of the
 * profile's files stays equal. The fixture generates a profile with two mods in a temporary
 * folder, load() runs load_or_build while watching standard error, and cache_file() finds the
 * stored envelope through profile_signature. Most cache tests load once, change the profile or the
 * stored bytes, load again and compare the file before and after. The ProfileSignature tests look
 * at the signature's parts and at the envelope's JSON form directly, without load_or_build.
 */
#include "source_profiles/source_profile_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <thread>

#include "common/hash.hpp"
#include "vanilla_data/file_access.hpp"
#include "tests/support/generated_profile.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class SummaryCacheTest : public ::testing::Test {
 protected:
  SummaryCacheTest() : profile(testing::write_generated_profile(tmp / "launcher", 2)) {}

  // Without an errors pointer the run must print nothing, so a test that expects a warning has to
  // pass one. The captured text is taken out of standard error either way.
  std::expected<NativeSourceProfileSummary, std::string> load(std::string* errors = nullptr) {
    ::testing::internal::CaptureStderr();
    auto result = load_or_build(profile.game.native(), cache);
    std::string text = ::testing::internal::GetCapturedStderr();
    if (errors) {
      *errors = text;
    } else {
      EXPECT_EQ(text, "");
    }
    return result;
  }

  // Worked out anew on each call. The name comes from the profile's path and not from the files
  // inside, so it stays the same while a test edits the profile.
  fs::path cache_file() { return cache_file_path(cache, *profile_signature(profile.game)); }

  // Must be declared before profile and cache: members are initialised in declaration order, and
  // both are built from this path.
  testing::TempDir tmp;
  testing::GeneratedProfile profile;
  // Not created here. The first successful load makes the folder, which lets a test check that a
  // failed request left nothing behind.
  fs::path cache = tmp / "cache" / "source-profile-summaries";
};

// A changed status-change time needs a new clock tick on coarse file systems.
void touch(const fs::path& file) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A null time sets both file times to now. ASSERT_EQ returns from touch alone, so the calling
  // test carries on after a failure.
  ASSERT_EQ(::utime(file.c_str(), nullptr), 0);
}

TEST_F(SummaryCacheTest, SecondRequestIsAnsweredFromTheCache) {
  auto first = load();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(fs::is_regular_file(cache_file()));
  EXPECT_EQ(cache_file().filename().string(), to_hex(md5(profile.game.string())) + ".json");

  // The stored file is the envelope around the summary exactly as written.
  const std::string stored = testing::read_file(cache_file());
  EXPECT_THAT(stored, StartsWith(R"({"schema":"orven-strandel-next.source-profile-summary-cache.v5","signature":{)"));
  EXPECT_THAT(stored, HasSubstr(R"(,"summary":)" + write_source_profile_summary(*first) + "}"));
  EXPECT_EQ(stored.back(), '}');

#ifdef STRANDEL_TEST_SEAMS
  // Taken after the assertions above have read the files themselves, so that the difference covers
  // just the second load.
  const auto opens_before = read_only_open_count();
#endif
  auto second = load();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
#ifdef STRANDEL_TEST_SEAMS
  // Of the profile's files only the component file is read, for its
  // digest; no archive is opened.
  EXPECT_EQ(read_only_open_count() - opens_before, 1u);
#endif
  EXPECT_EQ(testing::read_file(cache_file()), stored);

  // A stored summary is never compared with the profile's content: an edit
  // the signature cannot see keeps the stored answer.
  auto edited_envelope = read_cache_envelope(stored);
  // The signature inside the envelope is left as it was, so it still matches the profile and the
  // altered name is served.
  edited_envelope->summary.profile_name = "edited in the cache";
  testing::write_file(cache_file(), write_cache_envelope(*edited_envelope));
  EXPECT_EQ(load()->profile_name, "edited in the cache");
}

TEST_F(SummaryCacheTest, ChangesThatRebuild) {
  ASSERT_TRUE(load().has_value());
  auto stamp = [&] { return testing::read_file(cache_file()); };
  // Returns whether the stored bytes changed. The envelope holds the signature, so a rebuild after
  // a signature change shows up even when the summary comes out equal. The changes pile up: each
  // call starts from the profile the previous one left.
  auto rebuilt = [&](auto change) {
    const std::string before = stamp();
    change();
    auto again = load();
    EXPECT_TRUE(again.has_value());
    return stamp() != before;
  };
  // Touching a jar, adding an archive or a config entry, or rewriting the
  // component file with the same bytes rebuilds.
  EXPECT_TRUE(rebuilt([&] { touch(profile.game / "mods" / "mod000.jar"); }));
  EXPECT_TRUE(rebuilt([&] { testing::write_zip(profile.game / "mods" / "new.jar", {{"x", "y"}}); }));
  // Config files enter the signature as a number of entries, so one more file is enough to make it
  // differ.
  EXPECT_TRUE(rebuilt([&] { testing::write_file(profile.game / "config" / "new.toml", "x"); }));
  EXPECT_TRUE(rebuilt([&] { fs::create_directories(profile.game / "config" / "newdir"); }));
  EXPECT_TRUE(rebuilt([&] { testing::write_file(profile.game / "resourcepacks" / "Pack.ZIP", "x"); }));
  EXPECT_TRUE(rebuilt([&] {
    // The component file's change token is a digest of its content and stays equal here. What
    // differs is the modification time, and the pause in touch makes sure that it moves.
    touch(profile.instance / "mmc-pack.json");
    testing::write_file(profile.instance / "mmc-pack.json", testing::read_file(profile.instance / "mmc-pack.json"));
  }));
  // These are not part of the signature.
  EXPECT_FALSE(rebuilt([&] { testing::write_file(profile.game / "config" / "a.toml", "a = 2\n"); }));
  // An unpacked resource pack is not counted, in contrast to the new folder under config above.
  EXPECT_FALSE(rebuilt([&] { fs::create_directories(profile.game / "resourcepacks" / "folder-pack"); }));
  EXPECT_FALSE(rebuilt([&] { testing::write_file(profile.game / "mods" / "notes.txt", "x"); }));
  // A stray named like a jar changes what the summary names as skipped.
  EXPECT_TRUE(rebuilt([&] { fs::create_directories(profile.game / "mods" / "folder.jar"); }));
}

TEST_F(SummaryCacheTest, ForeignOrBrokenCacheFilesAreRebuiltSilently) {
  ASSERT_TRUE(load().has_value());
  const std::string good = testing::read_file(cache_file());
  std::string other_schema = good;
  // Swaps eight characters for eight others, so the envelope stays well formed and the schema name
  // alone has to cause the rejection.
  other_schema.replace(other_schema.find("cache.v5"), 8, "cache.v4");
  // After the foreign schema come a file cut off halfway, text that is no JSON at all, and valid
  // JSON whose schema has the wrong type.
  for (const std::string& bad : {other_schema, good.substr(0, good.size() / 2), std::string("not json"),
                                 std::string("{\"schema\":1}")}) {
    testing::write_file(cache_file(), bad);
    auto again = load();  // no standard error output expected
    ASSERT_TRUE(again.has_value());
    // The profile has not changed, so the rebuild must write the same bytes again. This also gives
    // the next round a clean start.
    EXPECT_EQ(testing::read_file(cache_file()), good);
  }
}

TEST_F(SummaryCacheTest, UnwritableCacheFolderStillAnswers) {
  // A regular file at the folder's path makes creating the directory fail, whatever rights the
  // test runs with.
  testing::write_file(cache, "a file where the folder should be");
  std::string errors;
  auto summary = load(&errors);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->inventory.mods, 2u);
  EXPECT_THAT(errors, StartsWith("QRN source profile cache warning: Could not create source profile cache directory: "));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_EQ(errors.back(), '\n');
}

TEST_F(SummaryCacheTest, MissingProfileFailsWithoutTouchingTheCache) {
  // Calls load_or_build directly, since load() is tied to the fixture's own profile.
  auto missing = load_or_build((tmp / "gone").native(), cache);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Profile path does not exist: " + (tmp / "gone").string());
  EXPECT_FALSE(fs::exists(cache));
}

TEST(ProfileSignature, Shapes) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "bare");
  auto bare = profile_signature(tmp / "bare");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->source_kind, "directory");
  EXPECT_THAT(bare->files, IsEmpty());
  // Both collections are listed with zero even when their folders do not exist, so a folder that
  // appears later changes a number and not the shape.
  EXPECT_THAT(bare->collections, ElementsAre(ProfileCollectionStamp{"config", 0}, ProfileCollectionStamp{"resourcepack", 0}));

  auto p = testing::write_generated_profile(tmp / "launcher", 1);
  auto full = profile_signature(p.game);
  std::vector<std::string> roles;
  for (const auto& f : full->files) roles.push_back(f.role);
  // Files are grouped by role in alphabetical order. The index 2 and the back() used below depend
  // on that.
  EXPECT_THAT(roles, ElementsAre("datapack", "datapack", "mod", "runtime"));
  EXPECT_THAT(full->collections, ElementsAre(ProfileCollectionStamp{"config", 4}, ProfileCollectionStamp{"resourcepack", 2}));
  const auto& runtime = full->files.back();
  // The component file is identified by its content, while the mod checked below gets a token that
  // starts with "unix:".
  EXPECT_EQ(runtime.change_token, "sha256:" + to_hex(sha256(testing::read_file(p.instance / "mmc-pack.json"))));
  const auto& mod = full->files[2];
  EXPECT_THAT(*mod.change_token, StartsWith("unix:"));
  EXPECT_EQ(mod.size, fs::file_size(p.game / "mods" / "mod000.jar"));
  EXPECT_GT(mod.modified_nanos, 0u);

  // A single jar is its own source, and the component file is still found by climbing from mods
  // through the game folder to the instance. There are no collections at all here, not even zero
  // counts.
  auto jar = profile_signature(p.game / "mods" / "mod000.jar");
  EXPECT_EQ(jar->source_kind, "file");
  std::vector<std::string> jar_roles;
  for (const auto& f : jar->files) jar_roles.push_back(f.role);
  EXPECT_THAT(jar_roles, ElementsAre("runtime", "source"));
  EXPECT_THAT(jar->collections, IsEmpty());

  // A relative path, the absolute path and a link share one canonical path.
  fs::create_directory_symlink(p.game, tmp / "link");
  auto linked = profile_signature(tmp / "link");
  EXPECT_EQ(linked->resolved_path, full->resolved_path);
  EXPECT_EQ(cache_file_path("c", *linked), cache_file_path("c", *full));
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked.
  fs::current_path(p.instance);
  auto relative = profile_signature("minecraft");
  fs::current_path(previous);
  EXPECT_EQ(relative->resolved_path, full->resolved_path);

  auto gone = profile_signature(tmp / "gone");
  EXPECT_EQ(gone.error(), "Profile path does not exist: " + (tmp / "gone").string());
}

TEST(ProfileSignature, EnvelopeRoundTrip) {
  CacheEnvelope envelope;
  envelope.schema = std::string(kSourceProfileCacheSchema);
  // The samples cover a token that is set and one that is null. The last count is the largest
  // 64-bit unsigned value, which would not survive a detour through a signed integer or a double.
  envelope.signature = {"/p", "directory",
                        {{"mod", "/p/mods/a.jar", 1, 2, 0, "unix:1:2:3:4"}, {"runtime", "/p/mmc-pack.json", 5, 6, 7, std::nullopt}},
                        {{"config", 0}, {"resourcepack", 18446744073709551615u}}};
  envelope.summary.schema = "s";
  const std::string written = write_cache_envelope(envelope);
  EXPECT_THAT(written, HasSubstr(R"("files":[{"role":"mod","path":"/p/mods/a.jar","size":1,"modifiedNanos":2,)"
                                 R"("createdNanos":0,"changeToken":"unix:1:2:3:4"},{"role":"runtime",)"
                                 R"("path":"/p/mmc-pack.json","size":5,"modifiedNanos":6,"createdNanos":7,)"
                                 R"("changeToken":null}],"collections":[{"role":"config","entries":0},)"));
  auto read = read_cache_envelope(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->signature, envelope.signature);
  // Writing what was read gives the same bytes, so member order and number format are stable.
  EXPECT_EQ(write_cache_envelope(*read), written);
  // changeToken may be missing; other members may not; unknown ones are skipped.
  std::string no_token = written;
  // Covers two rules at once: the 19 characters of the null token are replaced by a member the
  // reader does not know.
  no_token.replace(no_token.find(R"(,"changeToken":null)"), 19, R"(,"later":true)");
  EXPECT_TRUE(read_cache_envelope(no_token).has_value());
  std::string no_size = written;
  no_size.replace(no_size.find(R"("size":5,)"), 9, "");
  EXPECT_THAT(read_cache_envelope(no_size).error(), HasSubstr("missing field `size`"));
  std::string twice = written;
  // Even a repeated member with the same value is refused.
  twice.replace(twice.find(R"("entries":0)"), 11, R"("entries":0,"entries":0)");
  EXPECT_THAT(read_cache_envelope(twice).error(), HasSubstr("duplicate field `entries`"));
}

}  // namespace
}  // namespace strandel
