/*
 * Follows a map export from its base64 payload to the file on disk: decoding, signature check,
 * folder creation, choice of a free name and the write. The interruption test runs the export in a
 * child process with a file size limit, so the write can be killed without ending the test run.
 * The other tests work in the test process, where file names are checked as plain text and the
 * rest against a temporary folder.
 */
#include "source_profiles/map_png_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/hash.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// The eight signature bytes are followed by plain text, which is enough here because the export
// accepts the payload on its signature.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the image";

std::string base64(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Only whole images ever carry a map's name: an export killed in the middle
// of writing, or one that meets a full disk, leaves none at all.
TEST(MapPngExport, AnInterruptedExportLeavesNoImage) {
  // A little over 4 MiB against the child's limit of 1 MiB, so the write is bound to stop part
  // way.
  const std::string large = kPng + std::string(4u << 20, 'p');
  struct Case {
    const char* what;
    bool killed;
  };
  for (const Case c : {Case{"killed mid-write", true}, Case{"disk full", false}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // A write past the file size limit raises SIGXFSZ, whose default action ends the process. The
    // first case lets that happen; in the second the write returns an error, as it would on a full
    // disk, and the export must report it.
    int status = testing::run_in_limited_child(
        [&] {
          auto written = write_map_png(dir / "Downloads", "map", base64(large));
          // Exit code 3 stands for an export that succeeded or failed at some other step. _exit
          // leaves at once, without running exit handlers or flushing buffers inherited from the
          // parent.
          if (written || written.error().find("write PNG export ") != 0) ::_exit(3);
        },
        1u << 20, c.killed);
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // A killed export cannot tidy up, so it may leave a temporary file but no .png. One that saw
    // the error must leave the folder empty.
    for (const auto& entry : fs::directory_iterator(dir / "Downloads")) {
      EXPECT_FALSE(entry.path().extension() == ".png") << entry.path();
      if (!c.killed) ADD_FAILURE() << "left behind: " << entry.path();
    }
    // The next export takes the plain name, and clears what the killed one left.
    testing::write_file(dir / "Downloads" / ".notes.txt.1.0.tmp", "not an export");
    EXPECT_EQ(write_map_png(dir / "Downloads", "map", base64(kPng)).value(), (dir / "Downloads" / "map.png").string());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "Downloads")) left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".notes.txt.1.0.tmp", "map.png"}));
  }
}

TEST(MapPngExport, FileNames) {
  // The last path part is kept, outer blanks and dots are trimmed, one .png in any case is dropped
  // and a new one is added. "My Map (1).PNG" becomes "My Map (1)", then the two blanks and two
  // brackets each turn into a dash, giving "My-Map--1-.png". The two-byte letter at the start of
  // its name gives a single dash, so characters are replaced, not bytes. Names with nothing left,
  // and those that are not valid UTF-8, fall back to qrn-map.png.
  const std::pair<std::string, std::string> cases[] = {
      {"My Map (1).PNG", "My-Map--1-.png"},
      {"maps/summer.png", "summer.png"},
      {"maps/summer/", "summer.png"},
      {"   ", "qrn-map.png"},
      {"", "qrn-map.png"},
      {"...", "qrn-map.png"},
      {".png", "qrn-map.png"},
      {"/", "qrn-map.png"},
      {"a/..", "qrn-map.png"},
      {"\xC3\xBC" "ber-karte", "-ber-karte.png"},
      {"a.png.png", "a.png.png"},
      {"..hidden..", "hidden.png"},
      {"bad\xFF", "qrn-map.png"},
      {"\xE2\x80\x83 spaced out \t", "spaced-out.png"},
  };
  for (const auto& [requested, saved] : cases) EXPECT_EQ(map_png_file_name(requested), saved) << requested;
}

TEST(MapPngExport, WritesToFreeNamesWithoutFollowingLinks) {
  testing::TempDir tmp;
  const fs::path downloads = tmp / "home" / "Downloads";
  auto first = write_map_png(downloads, "", base64(kPng));
  ASSERT_TRUE(first.has_value()) << first.error();  // the missing folder is created
  EXPECT_EQ(*first, (downloads / "qrn-map.png").string());
  EXPECT_EQ(testing::read_file(downloads / "qrn-map.png"), kPng);
  // Numbering starts at 2 when the plain name is taken. An empty or blank request uses the same
  // default name and joins the same series.
  EXPECT_EQ(*write_map_png(downloads, "qrn-map.png", base64(kPng)), (downloads / "qrn-map-2.png").string());
  EXPECT_EQ(*write_map_png(downloads, "  ", base64(kPng)), (downloads / "qrn-map-3.png").string());

  // A dangling link and a folder count as taken names; the link's target is never written.
  fs::create_symlink(tmp / "elsewhere.png", downloads / "qrn-map-4.png");
  fs::create_directory(downloads / "qrn-map-5.png");
  EXPECT_EQ(*write_map_png(downloads, "qrn-map", base64(kPng)), (downloads / "qrn-map-6.png").string());
  EXPECT_FALSE(fs::exists(tmp / "elsewhere.png"));
}

TEST(MapPngExport, RefusesBadPayloadsBeforeTouchingTheFolder) {
  testing::TempDir tmp;
  const fs::path downloads = tmp / "Downloads";
  const std::string good = base64(kPng);
  struct Case {
    std::string payload;
    std::string message;
  };
  // Decoding comes first and is strict, so a data URL prefix or a line break is refused. Ten bytes
  // encode to 16 characters, the last two of them padding, and keeping 14 cuts both off. The
  // seven-byte payload is the signature short of its last byte. An empty payload decodes to
  // nothing without an error and so fails at the signature.
  const Case cases[] = {
      {"data:image/png;base64," + good, "decode PNG export: "},
      {good.substr(0, 12) + "\n" + good.substr(12), "decode PNG export: "},
      {base64(kPng.substr(0, 10)).substr(0, 14), "decode PNG export: "},  // padding cut off
      {"iVBORw0KGgp=", "decode PNG export: "},                                // non-zero trailing bits
      {base64("\x89PNG\r\n\x1A"), "PNG export did not contain a valid PNG signature."},
      {base64("\xFF\xD8\xFF\xE0 JFIF jpeg"), "PNG export did not contain a valid PNG signature."},
      {"", "PNG export did not contain a valid PNG signature."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto written = write_map_png(downloads, "map", c.payload);
    ASSERT_FALSE(written.has_value()) << c.payload;
    EXPECT_THAT(written.error(), StartsWith(c.message));
    EXPECT_FALSE(fs::exists(downloads));
  }
  // A plain file where a parent folder is needed blocks creation for any user, whereas removed
  // permissions would not stop root.
  testing::write_file(tmp / "blocked", "file in the way");
  auto blocked = write_map_png(tmp / "blocked" / "Downloads", "map", good);
  EXPECT_THAT(blocked.error(), StartsWith("create Downloads directory: "));
}

}  // namespace
}  // namespace strandel
