/*
 * Checks how one archive on disk becomes a preview source record with its key, version, content
 * hash, dimensions and entry counts. Each test writes files into a temporary folder and passes the
 * root, the archive path, a kind string and an inventory to build_preview_source. Problems come
 * back through the warnings list, which collects entries across calls, next to a record that is
 * still usable.
 */
#include "source_profiles/preview_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(PreviewSource, VersionFromManifestOrFileName) {
  struct Case {
    std::string file;
    std::vector<testing::ZipEntrySpec> entries;  // empty: not a zip
    std::string version;
  };
  // Entry and header names must match in case, and the header must start its line. Blank values
  // are skipped in favour of a later line, and the value is trimmed of Unicode spaces too.
  // Otherwise the file name without its extension is used; ".jar" stays whole, since a leading dot
  // starts no extension.
  const Case cases[] = {
      {"example-1.2.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 1.2.0\r\n"}}, "1.2.0"},
      {"example-1.2.jar", {{"other.txt", "x"}}, "example-1.2"},
      {"example-1.2.jar", {{"meta-inf/manifest.mf", "Implementation-Version: 9\n"}}, "example-1.2"},
      {"m.jar", {{"META-INF/MANIFEST.MF", "Implementation-Version:   \nImplementation-Version: 3"}}, "3"},
      {"m.jar", {{"META-INF/MANIFEST.MF", "implementation-version: 7\n Implementation-Version: 7\n"}}, "m"},
      {"m.jar", {{"META-INF/MANIFEST.MF", "Implementation-Version: \xE2\x80\x83" "4.0\xC2\xA0\n"}}, "4.0"},
      {".jar", {{"x", "y"}}, ".jar"},
      {"plain.jar", {}, "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " -> " + c.version);
    testing::TempDir tmp;
    const fs::path archive = tmp / "mods" / c.file;
    if (c.entries.empty()) testing::write_file(archive, "not a zip");
    else testing::write_zip(archive, c.entries);
    std::vector<std::string> warnings;
    auto source = build_preview_source(tmp.path(), archive, "mod_jar", {}, warnings);
    EXPECT_EQ(source.version, c.version);
    EXPECT_EQ(source.key, "mod_jar:mods/" + c.file);
    EXPECT_EQ(source.relative_path, "mods/" + c.file);
    EXPECT_EQ(source.name, c.file);
    EXPECT_EQ(source.content_fingerprint, "md5:" + to_hex(md5(testing::read_file(archive))));
    EXPECT_THAT(warnings, IsEmpty());
  }
}

TEST(PreviewSource, CountsDimensionsAndFingerprints) {
  testing::TempDir tmp;
  WorldgenInventorySets inventory;
  inventory.namespaces = {"example", "minecraft"};
  inventory.dimensions = {"minecraft:overworld", "example:sky", "minecraft:overworld_caves", "Minecraft:the_end"};
  inventory.structures = {"a", "b"};
  inventory.structure_sets = {"s"};
  inventory.template_pools = {"p"};
  inventory.biomes = {"x", "y", "z"};
  testing::write_file(tmp / "Pack.zip", "");
  testing::write_file(tmp / "Copy.zip", "");
  std::vector<std::string> warnings;
  auto source = build_preview_source(tmp.path(), tmp / "Pack.zip", "datapack_zip", inventory, warnings);
  EXPECT_EQ(source.key, "datapack_zip:Pack.zip");
  EXPECT_THAT(source.dimensions,
              ElementsAre("Minecraft:the_end", "example:sky", "minecraft:overworld", "minecraft:overworld_caves"));
  // Only exact matches with a vanilla id are dropped, so the capitalised Minecraft:the_end and
  // minecraft:overworld_caves both count as custom.
  EXPECT_THAT(source.custom_dimensions, ElementsAre("Minecraft:the_end", "example:sky", "minecraft:overworld_caves"));
  // 4 dimensions + 2 structures + 1 set + 1 pool + 3 biomes = 11; namespaces are not counted. The
  // structure total takes 2 + 1 + 1 = 4 of these.
  EXPECT_EQ(source.worldgen_entries, 11u);
  EXPECT_EQ(source.structure_entries, 4u);
  EXPECT_THAT(source.namespaces, ElementsAre("example", "minecraft"));
  EXPECT_EQ(source.content_fingerprint, "md5:d41d8cd98f00b204e9800998ecf8427e");  // empty input
  auto copy = build_preview_source(tmp.path(), tmp / "Copy.zip", "datapack_zip", {}, warnings);
  // Same bytes under another name give the same fingerprint, so the name plays no part in it.
  EXPECT_EQ(copy.content_fingerprint, source.content_fingerprint);
  EXPECT_THAT(copy.dimensions, IsEmpty());
  EXPECT_EQ(copy.worldgen_entries, 0u);

  // A path that cannot be read as a file: fallback values and one warning.
  fs::create_directories(tmp / "mods" / "folder-2.0.jar");
  auto unreadable = build_preview_source(tmp.path(), tmp / "mods" / "folder-2.0.jar", "mod_jar", {}, warnings);
  EXPECT_EQ(unreadable.content_fingerprint, "md5:unavailable");
  EXPECT_EQ(unreadable.version, "folder-2.0");
  // The list is shared by all three calls, so a size of one also proves that the first two added
  // nothing.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith("Could not hash " + (tmp / "mods" / "folder-2.0.jar").string() + ": "));
}

}  // namespace
}  // namespace strandel
