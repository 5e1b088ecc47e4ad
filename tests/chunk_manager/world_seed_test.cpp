// The seed and fingerprint a page sees of a world root, from level.dat files
// written as the game writes them and as it never does.

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <limits>

#include "chunk_manager/commands.hpp"
#include "managed_world/world_identity.hpp"
#include "dispatch/dispatcher.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using testing::Nbt;
namespace fs = std::filesystem;

// Writes level.dat files of many shapes into temporary world folders and checks the seed and
// fingerprint read back. The first test goes through the inspection command, where an unreadable
// seed becomes null; the second calls world_seed directly for the reason behind it. The expected
// fingerprint is computed here with OpenSSL, so it doesn't lean on the project's own hashing.
std::string openssl_sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // The high half of the byte goes first, so 0xAF becomes "af".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Puts the given compound where the seed reader looks, under "Data" in the root.
Nbt level(Nbt data) { return Nbt::compound().set("Data", std::move(data)); }
Nbt world_gen(Nbt seed) { return Nbt::compound().set("WorldGenSettings", Nbt::compound().set("seed", std::move(seed))); }

// Compounds nested `depth` deep under the root.
Nbt nested(int depth) {
  // The innermost compound holds a valid RandomSeed, so the data is sound except for its depth. A
  // depth of 600 yields 601 compounds: 600 wrappers and this one.
  Nbt inner = Nbt::compound().set("RandomSeed", Nbt::long_(1));
  for (int i = 0; i < depth; ++i) inner = Nbt::compound().set("n", std::move(inner));
  return inner;
}

class WorldSeed : public ::testing::Test {
 protected:
  WorldSeed()
      : dispatcher(table(), CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)),
                                       std::make_shared<SharedState>()}) {}
  static CommandTable table() {
    CommandTable t;
    register_chunk_manager_commands(t);
    return t;
  }
  // Sends the folder itself as worldRoot, with no profile involved. The answer and the error come
  // back as one string, so a test can compare either whole; ordered_json keeps its keys in the
  // order they were added, which makes that comparison stable.
  std::string inspect(const std::string& root) {
    auto result = dispatcher.call_sync("inspect_managed_world_root", json{{"worldRoot", root}});
    if (!result) return result.error();
    return std::get<ordered_json>(*result).dump();
  }
  testing::TempDir dir;
  Dispatcher dispatcher;
};

TEST_F(WorldSeed, TheInspectionAnswersTheFingerprintAndTheSeedOrNull) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Here "seed" lies under WorldGenSettings.dimensions.overworld. The reader must not take it for
  // the world's seed, which sits directly in WorldGenSettings.
  const std::string deep_seed = testing::encode_nbt(level(
      Nbt::compound().set("WorldGenSettings",
                          Nbt::compound().set("dimensions", Nbt::compound().set("overworld", Nbt::compound().set(
                                                                                    "seed", Nbt::long_(9)))))));
  // The seed in WorldGenSettings wins over RandomSeed: 5, not 6. It must be a long, so an int 42
  // gives null, and -1 is a seed like any other. Gzip and uncompressed data are read, zlib isn't.
  // In the row with lists, the 8 inside a player entry is passed over and 3 is answered.
  struct Case {
    const char* name;
    std::string bytes;
    const char* seed;  // null: the answer's seed is null
  } cases[] = {
      {"modern", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(42))))), "42"},
      {"legacy", testing::gzip_bytes(testing::encode_nbt(level(Nbt::compound().set("RandomSeed", Nbt::long_(-7))))),
       "-7"},
      {"both", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(5)).set("RandomSeed", Nbt::long_(6))))),
       "5"},
      {"int typed", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::int_(42))))), nullptr},
      {"minus one", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(-1))))), "-1"},
      {"largest", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(kMax))))), "9223372036854775807"},
      {"smallest", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(kMin))))), "-9223372036854775808"},
      {"plain", testing::encode_nbt(level(world_gen(Nbt::long_(77)))), "77"},
      {"lists and arrays on the way",
       testing::encode_nbt(level(world_gen(Nbt::long_(3))
                                     .set("Players", Nbt::list(testing::nbt_tag::compound,
                                                               {Nbt::compound().set("seed", Nbt::long_(8))}))
                                     .set("Bytes", Nbt::byte_array({1, 2, 3}))
                                     .set("Longs", Nbt::long_array({1, 2}))
                                     .set("Ints", Nbt::int_array({1}))
                                     .set("Name", Nbt::string("x")))),
       "3"},
      {"deeper than WorldGenSettings", testing::gzip_bytes(deep_seed), nullptr},
      {"zlib", testing::zlib_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(42))))), nullptr},
      {"nested past the bound", testing::gzip_bytes(testing::encode_nbt(level(nested(600)))), nullptr},
      {"empty", "", nullptr},
      {"cut gzip", testing::gzip_bytes(testing::encode_nbt(level(world_gen(Nbt::long_(42))))).substr(0, 20), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path world = dir / c.name;
    testing::write_file(world / "level.dat", c.bytes);
    // The seed is expected as quoted text. Values such as 9223372036854775807 lie beyond 2^53,
    // where a reader that keeps numbers as doubles would round them.
    const std::string seed = c.seed ? "\"" + std::string(c.seed) + "\"" : "null";
    // The digest is over the file's bytes as stored, still compressed where they are. Damaged and
    // empty files therefore have a fingerprint too, next to a null seed.
    EXPECT_EQ(inspect(world.string()),
              R"({"fingerprint":")" + openssl_sha256_hex(c.bytes) + R"(","seed":)" + seed + "}");
  }
}

TEST_F(WorldSeed, ReadFailuresSayWhatWasWrong) {
  // Zlib data starts with its own header byte instead of the compound tag, hence the complaint
  // about the start. Twelve bytes of gzip still hold its ten-byte header, so that file fails in
  // decompression. NBT tags end at 12, which makes 13 unknown. The list of end tags claims one
  // element of type 0, which has no content to read.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty", "", "level.dat NBT data ended unexpectedly"},
      {"zlib", testing::zlib_bytes(testing::encode_nbt(level(Nbt::compound()))),
       "level.dat does not start with an NBT compound"},
      {"cut", testing::encode_nbt(level(world_gen(Nbt::long_(42)))).substr(0, 30),
       "level.dat NBT data ended unexpectedly"},
      {"cut gzip", testing::gzip_bytes(testing::encode_nbt(level(Nbt::compound()))).substr(0, 12),
       "could not decompress level.dat: compressed data is damaged or ends before its end marker"},
      {"unknown tag", testing::encode_nbt(level(Nbt::compound().set("odd", Nbt::raw(13, "")))),
       "unsupported NBT tag in level.dat: 13"},
      {"list of end tags", testing::encode_nbt(level(Nbt::compound().set("l", Nbt::raw(9, std::string(1, '\0') + testing::be32(1))))),
       "unsupported NBT tag in level.dat: 0"},
      {"nested past the bound", testing::encode_nbt(level(nested(600))),
       "level.dat NBT is nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path world = dir / c.name;
    testing::write_file(world / "level.dat", c.bytes);
    // Three outcomes are possible: an error, a seed, or success without a seed.
    auto seed = world_seed(world);
    ASSERT_FALSE(seed.has_value());
    EXPECT_EQ(seed.error(), c.error);
  }
  // Within the bound the same shape answers its seed; no seed at all is no error.
  testing::write_file(dir / "n" / "level.dat", testing::encode_nbt(level(world_gen(Nbt::long_(1)).set("deep", nested(500)))));
  // nested(500) makes 501 compounds; with the root and "Data" around them the depth is 503, still
  // under 512.
  EXPECT_EQ(world_seed(dir / "n").value(), 1);
  testing::write_file(dir / "none" / "level.dat", testing::encode_nbt(level(Nbt::compound())));
  // value() succeeds and yields an empty optional, which is how a file without a seed is told
  // apart from one that couldn't be read.
  EXPECT_EQ(world_seed(dir / "none").value(), std::nullopt);

  // A folder in the file's place exists but can't be read as one, so the system's own error has to
  // come through.
  fs::create_directories(dir / "folder" / "level.dat");
  EXPECT_EQ(world_seed(dir / "folder").error(), "could not read level.dat: Is a directory (os error 21)");
  EXPECT_EQ(inspect("relative/world"), "world root must be absolute");
  // Called directly because inspect() always supplies worldRoot, and this checks the answer when
  // the key is absent.
  EXPECT_EQ(dispatcher.call_sync("inspect_managed_world_root", json::object()).error(),
            "invalid args `worldRoot` for command `inspect_managed_world_root`: command inspect_managed_world_root "
            "missing required key worldRoot");
  // A missing level.dat is an error from the hashing step, not a null seed, so a null seed in an
  // answer means that the file was there and could be hashed.
  EXPECT_EQ(inspect((dir / "missing").string()),
            "could not hash " + (dir / "missing" / "level.dat").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace strandel
