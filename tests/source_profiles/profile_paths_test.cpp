/*
 * Pins down how text naming a profile becomes a path on disk and how the archives found there are
 * named, ordered and picked. Most tests build a throwaway folder tree and compare the result with
 * paths or keys under it. A key joins the kind of archive and its path relative to the profile,
 * such as mod_jar:mods/a.jar, and those keys are what the selection step matches against. Path
 * resolution also depends on the working folder, which belongs to the whole process, so the test
 * that moves it must put it back.
 */
#include "source_profiles/profile_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "vanilla_data/path_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the test body from another working folder and comes back.
class WorkingFolder {
 public:
  // The old folder is stored in the initializer list, before the body changes it, so the
  // destructor has the right one to return to.
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

std::vector<std::string> keys_of(const std::vector<PreviewArchiveSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.key);
  return out;
}

TEST(PathText, ComponentsNamesAndText) {
  // Doubled slashes, a "." part and a trailing slash do not count as components. A leading root
  // and ".." do, so "a/../b" is not folded into "b".
  EXPECT_TRUE(same_components("a//b/./c/", "a/b/c"));
  EXPECT_FALSE(same_components("a/b", "/a/b"));
  EXPECT_FALSE(same_components("a/../b", "b"));
  EXPECT_EQ(file_name_of("maps/summer.png"), "summer.png");
  EXPECT_EQ(file_name_of("maps/"), "maps");
  // A path ending in ".." names no file, while a trailing slash is skipped and "maps/" still gives
  // "maps".
  EXPECT_EQ(file_name_of("a/.."), std::nullopt);
  EXPECT_EQ(file_name_of("/"), std::nullopt);
  // A name whose only dot comes first has no extension: ".jar" is all stem. Otherwise the last dot
  // splits, so "a.tar.gz" gives "gz".
  EXPECT_EQ(extension_of(".jar"), std::nullopt);
  EXPECT_EQ(extension_of("a.tar.gz"), "gz");
  EXPECT_EQ(file_stem_of(".jar"), ".jar");
  EXPECT_EQ(file_stem_of("example-1.2.jar"), "example-1.2");
  // A bare name has an empty parent, which is different from having none; the root has none.
  EXPECT_EQ(parent_of("pack.jar"), fs::path(""));
  EXPECT_EQ(parent_of("/"), std::nullopt);
  EXPECT_EQ(parent_of("/a/b/"), fs::path("/a"));
  // The cut-off three-byte sequence E2 82 becomes one U+FFFD, as does the lone FF. The literals
  // are split because "b" is a hex digit and would otherwise be read as part of the escape before
  // it.
  EXPECT_EQ(lossy_utf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xC3\xBC"), "\xC3\xBC");
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 x y\t\n"), "x y");  // U+3000 ideographic space
}

TEST(ResolveProfilePath, ExistingAbsoluteAncestorAndFallback) {
  testing::TempDir tmp;
  const fs::path work = tmp / "a" / "b" / "c";
  fs::create_directories(work);
  // Two folders named "pack" lie above the working folder a/b/c: the nearer a/b/pack holds just a
  // marker, the farther a/pack holds the jar. The checks below tell them apart.
  testing::write_file(tmp / "a" / "pack" / "mods" / "x.jar", "x");
  testing::write_file(tmp / "a" / "b" / "pack" / "marker", "nearer");
  testing::write_file(tmp / "fallback" / "only-here" / "f", "f");
  // Declared after tmp and so destroyed before it: the process has left the temporary tree by the
  // time tmp goes.
  WorkingFolder cd(work);

  // An absolute path is returned unchanged even though nothing exists there.
  EXPECT_EQ(resolve_profile_path("/no/such/profile"), fs::path("/no/such/profile"));
  testing::write_file(work / "here.jar", "x");
  EXPECT_EQ(resolve_profile_path("here.jar"), fs::path("here.jar"));  // exists as given
  EXPECT_EQ(resolve_profile_path("pack"), fs::path(work.parent_path() / "pack"));  // nearest ancestor wins
  // The whole relative path is tried at each ancestor, not just its first part: a/b/pack exists
  // but lacks mods/x.jar, so the search climbs on to a/pack.
  EXPECT_EQ(resolve_profile_path("pack/mods/x.jar"), fs::path(tmp / "a" / "pack" / "mods" / "x.jar"));
  // The second argument is another place to search from once the working folder and its ancestors
  // have failed. The folder "deeper" was not created, yet its parent is still searched.
  EXPECT_EQ(resolve_profile_path("only-here", tmp / "fallback" / "deeper"), tmp / "fallback" / "only-here");
  // Found nowhere, the path comes back as it was given; the caller gets no error here.
  EXPECT_EQ(resolve_profile_path("missing/thing"), fs::path("missing/thing"));
  // Compared as text through native(), so the trailing slash is part of what is expected.
  EXPECT_EQ(resolve_profile_path("").native(), work.native() + "/");
}

TEST(ResolveProfilePath, LauncherInstanceFolderOpensAsItsGameFolder) {
  testing::TempDir tmp;
  struct Case {
    std::vector<std::string> made;  // "instance.cfg" a file, the rest folders
    std::string resolved;           // relative to the instance; empty: unchanged
  };
  // The first row has both game folders and shows that .minecraft is preferred to minecraft. The
  // last has both but no instance.cfg, and it is that file which marks an instance.
  const Case cases[] = {
      {{"instance.cfg", ".minecraft", "minecraft"}, ".minecraft"},
      {{"instance.cfg", "minecraft"}, "minecraft"},
      {{"instance.cfg"}, ""},           // no game folder yet
      {{".minecraft", "minecraft"}, ""},  // not an instance
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh folder for each case, i0, i1 and so on, keeps one case's files out of the next. The
    // check after the loop reuses i0, the case with both game folders.
    const fs::path instance = tmp / ("i" + std::to_string(n++));
    fs::create_directories(instance);
    for (const auto& made : c.made) {
      if (made == "instance.cfg") testing::write_file(instance / made, "");
      else fs::create_directories(instance / made);
    }
    EXPECT_EQ(resolve_profile_path(instance.native()), c.resolved.empty() ? instance : instance / c.resolved);
  }
  // A game folder or a mods folder picked directly stays as it is.
  EXPECT_EQ(resolve_profile_path((tmp / "i0" / "minecraft").native()), tmp / "i0" / "minecraft");
}

TEST(CollectPreviewArchiveSources, FolderProfileListsJarsThenZips) {
  testing::TempDir tmp;
  const fs::path p = tmp / "pack";
  // Mods are jars that open as ZIP archives; a stray named like one is none.
  for (auto name : {"mods/b.jar", "mods/Example.JAR", "mods/a.jar", "mods/sub/deep.jar"})
    testing::write_zip(p / name, {{"x", "y"}});
  // None of these may show up as a mod: wrong extension, no extension at all, a zip among the
  // mods, and a jar that is no archive. The two datapack zips hold plain text as well but are
  // listed, since they are taken by name without being opened.
  for (auto name : {"mods/readme.txt", "mods/.jar", "mods/zz.zip", "mods/stray.jar", "datapacks/z.zip",
                    "datapacks/a.ZIP", "datapacks/x.jar"})
    testing::write_file(p / name, "x");
  // A folder with a jar's name is not listed; the entry must be a file.
  fs::create_directories(p / "mods" / "folder.jar");
  auto sources = collect_preview_archive_sources(p);
  ASSERT_TRUE(sources.has_value());
  // Mods come before datapacks, each group in byte order, so "Example.JAR" precedes "a.jar".
  // Extensions match in any case and the key keeps the spelling on disk. The jar in mods/sub is
  // absent because subfolders are not searched.
  EXPECT_THAT(keys_of(*sources), ElementsAre("mod_jar:mods/Example.JAR", "mod_jar:mods/a.jar", "mod_jar:mods/b.jar",
                                             "datapack_zip:datapacks/a.ZIP", "datapack_zip:datapacks/z.zip"));
  EXPECT_EQ((*sources)[1].path, p / "mods" / "a.jar");

  // A folder named mods in any case is its own mods folder.
  testing::write_zip(tmp / "Mods" / "m.jar", {{"x", "y"}});
  // Datapacks are then looked for inside the mods folder itself, and keys are relative to the
  // picked folder: "mod_jar:m.jar" has no "mods/" in front.
  testing::write_file(tmp / "Mods" / "datapacks" / "d.zip", "x");
  EXPECT_THAT(keys_of(*collect_preview_archive_sources(tmp / "Mods")),
              ElementsAre("mod_jar:m.jar", "datapack_zip:datapacks/d.zip"));
}

// A jar picked alone is layered as a mods folder would take it: a jar cut
// short or a text file named like one is no mod.
TEST(CollectPreviewArchiveSources, SingleArchiveProfiles) {
  testing::TempDir tmp;
  const std::string whole = testing::make_zip({{"x", "y"}});
  testing::write_file(tmp / "Pack.ZIP", "x");
  testing::write_file(tmp / "mod.Jar", whole);
  // A ZIP keeps its directory at the end, so the first half of the file cannot be opened as an
  // archive.
  testing::write_file(tmp / "broken.jar", whole.substr(0, whole.size() / 2));
  testing::write_file(tmp / "notes.jar", "a text file");
  struct Case {
    std::string name;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"Pack.ZIP", {"datapack_zip:Pack.ZIP"}},
      {"mod.Jar", {"mod_jar:mod.Jar"}},
      {"broken.jar", {}},
      {"notes.jar", {}},
      {"readme.txt", {}},
      {"noext", {}},
      {".jar", {}},
  };
  for (const auto& c : cases) {
    auto sources = collect_preview_archive_sources(tmp / c.name);
    // A path without a usable archive gives an empty list, not an error. That also holds for
    // readme.txt, noext and .jar, which were not created.
    ASSERT_TRUE(sources.has_value());
    EXPECT_EQ(keys_of(*sources), c.keys) << c.name;
  }
}

TEST(CollectExternalPreviewArchiveSources, ExtraClientJarsOfAnInstance) {
  testing::TempDir tmp;
  const fs::path client = tmp / "libraries" / "net" / "minecraft" / "client";
  testing::write_file(client / "1.21.1" / "client-1.21.1-extra.jar", "x");
  // Must not be found, as its name lacks "-extra". The loose jar below has the ending but lies
  // outside a version folder, so it is left out too.
  testing::write_file(client / "1.21.1" / "client-1.21.1.jar", "x");
  testing::write_file(client / "1.20.1" / "client-1.20.1-extra.jar", "x");
  testing::write_file(client / "loose-extra.jar", "x");
  // On a file system that tells case apart these are three folders; "Minecraft" is there to be
  // refused.
  for (auto game : {".minecraft", "minecraft", "Minecraft"}) fs::create_directories(tmp / "instances" / "Example" / game);
  fs::create_directories(tmp / "Instances" / "Other" / "minecraft");

  auto found = collect_external_preview_archive_sources(tmp / "instances" / "Example" / ".minecraft");
  ASSERT_EQ(found.size(), 2u);
  // The label holds the path relative to the launcher folder that contains both "libraries" and
  // "instances". 1.20.1 comes first although it was written later.
  EXPECT_EQ(found[0].origin_label, "vanilla_client_extra:libraries/net/minecraft/client/1.20.1/client-1.20.1-extra.jar");
  EXPECT_EQ(found[1].origin_label, "vanilla_client_extra:libraries/net/minecraft/client/1.21.1/client-1.21.1-extra.jar");
  EXPECT_EQ(found[1].path, client / "1.21.1" / "client-1.21.1-extra.jar");
  EXPECT_EQ(collect_external_preview_archive_sources(tmp / "instances" / "Example" / "minecraft").size(), 2u);
  // Folder names are matched exactly: neither "Minecraft" nor a parent called "Instances" counts
  // as part of a launcher.
  EXPECT_THAT(collect_external_preview_archive_sources(tmp / "instances" / "Example" / "Minecraft"), IsEmpty());
  EXPECT_THAT(collect_external_preview_archive_sources(tmp / "Instances" / "Other" / "minecraft"), IsEmpty());
  // An instance that keeps its game folder at its own root lies in the
  // launcher as well.
  EXPECT_EQ(collect_external_preview_archive_sources(tmp / "instances" / "Example").size(), 2u);
  EXPECT_THAT(collect_external_preview_archive_sources(tmp / "Instances" / "Other"), IsEmpty());
}

TEST(SelectPreviewArchiveSources, KeysPickInDiscoveryOrder) {
  const std::vector<PreviewArchiveSource> all{{"mod_jar:mods/a.jar", "a"}, {"mod_jar:mods/b.jar", "b"},
                                              {"datapack_zip:datapacks/c.zip", "c"}};
  // No keys means no filter, so the full list comes back.
  EXPECT_EQ(select_preview_archive_sources(all, {}), all);
  // The keys come in reverse order and one is repeated; the result follows the discovery order and
  // holds each source once.
  const std::vector<std::string> keys{"datapack_zip:datapacks/c.zip", "mod_jar:mods/a.jar", "mod_jar:mods/a.jar"};
  EXPECT_THAT(keys_of(select_preview_archive_sources(all, keys)),
              ElementsAre("mod_jar:mods/a.jar", "datapack_zip:datapacks/c.zip"));
  // Keys are case-sensitive. A list that matches nothing selects nothing and does not fall back to
  // the full list.
  const std::vector<std::string> other_case{"MOD_JAR:mods/a.jar"};
  EXPECT_THAT(select_preview_archive_sources(all, other_case), IsEmpty());
}

}  // namespace
}  // namespace strandel
