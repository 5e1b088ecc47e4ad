/*
 * Runs the dialog functions against a scripted host instead of a real desktop. Each test queues
 * answers on a ScriptedDialogHost, calls a picker, then checks the result and, where it matters,
 * the requests the host recorded. Answers must be queued before the call, since a picker that
 * finds none gets an error. A result has two layers: the outer one holds a value or an error
 * message, the inner one a path or nothing.
 */
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

#include "platform/scripted_dialogs.hpp"

namespace strandel {
namespace {

TEST(DialogsTest, EachDialogHasItsTitleKindAndFilter) {
  struct Case {
    // Pickers that take a kind string are wrapped in lambdas that bind it, so one loop can run
    // them all.
    std::function<PickResult(DialogHost&)> open;
    DialogRequest expected;
  };
  const Case cases[] = {
      {select_profile_folder, {DialogKind::folder, "Select a Minecraft instance or mods folder", std::nullopt}},
      {select_review_folder,
       {DialogKind::folder, "Choose a folder for the review bundle", std::nullopt}},
      {select_jar_file, {DialogKind::file, "Select a Minecraft mod JAR", FileFilter{"Minecraft mod JAR", {"jar"}}}},
      {select_datapack_file,
       {DialogKind::file, "Select a Minecraft datapack ZIP", FileFilter{"Minecraft datapack ZIP", {"zip"}}}},
      {[](DialogHost& h) { return select_pregen_path_dialog(h, "server-jar"); },
       {DialogKind::file, "Select the server JAR", FileFilter{"Server JAR", {"jar"}}}},
      {[](DialogHost& h) { return select_pregen_path_dialog(h, "world-folder"); },
       {DialogKind::folder, "Select the world folder (it contains level.dat)", std::nullopt}},
      {[](DialogHost& h) { return select_pregen_path_dialog(h, "server-folder"); },
       {DialogKind::folder,
        "Select your Minecraft server folder (it contains the server JAR and the world folder)", std::nullopt}},
      {[](DialogHost& h) { return select_pregen_path_dialog(h, "instance-folder"); },
       {DialogKind::folder, "Select your Minecraft instance folder (the one with mods and saves)", std::nullopt}},
      {[](DialogHost& h) { return select_pregen_path_dialog(h, "java-executable"); },
       {DialogKind::file, "Select the Java executable", std::nullopt}},
  };
  for (const auto& c : cases) {
    // A fresh host for each case keeps the request count at one and makes index 0 this case's own
    // request.
    ScriptedDialogHost host;
    host.answer_path("/home/user/pick");
    auto picked = c.open(host);
    ASSERT_TRUE(picked.has_value()) << c.expected.title;
    EXPECT_EQ(picked->value(), "/home/user/pick");
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0], c.expected) << c.expected.title;
  }
}

// Cancelling is a success with an empty inner value, so callers must test both layers before using
// a path.
TEST(DialogsTest, CancelAnswersNothingNotAMessage) {
  ScriptedDialogHost host;
  host.answer_cancel();
  auto picked = select_jar_file(host);
  ASSERT_TRUE(picked.has_value());
  EXPECT_FALSE(picked->has_value());
}

TEST(DialogsTest, UnknownPregenKindsFailWithoutADialog) {
  // Kinds match exactly: wrong case, an underscore for the hyphen, an empty string and a trailing
  // space are all refused.
  for (const char* kind : {"World-Folder", "world_folder", "", "server-jar "}) {
    ScriptedDialogHost host;
    host.answer_path("/x");
    auto picked = select_pregen_path_dialog(host, kind);
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error(), std::string("Unsupported pregen picker kind: ") + kind);
    EXPECT_TRUE(host.requests().empty());
    // The queued answer is still there, which shows the kind was rejected before the host was
    // asked.
    EXPECT_EQ(host.pending_answers(), 1u);
  }
}

TEST(DialogsTest, UrlAnswersBecomeLocalPaths) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
    std::string error;
  };
  // Escapes are decoded once into raw bytes: %20 gives a space, %C3%A9 the two UTF-8 bytes of one
  // letter, and %2F a real slash, so a%2Fb becomes two path components. An empty host or localhost
  // counts as local.
  const Case cases[] = {
      {"file:///home/user/My%20Worlds/level.dat", "/home/user/My Worlds/level.dat", ""},
      {"file://localhost/srv/%C3%A9t%C3%A9", "/srv/\xC3\xA9t\xC3\xA9", ""},
      {"file:///tmp/a%2Fb", "/tmp/a/b", ""},
      {"file://server.example/share/x", std::nullopt, "decode picked path: host server.example is not local"},
      {"file:///bad%zz", std::nullopt, "decode picked path: invalid percent-encoding in URL path"},
      {"file:///nul%00byte", std::nullopt, "decode picked path: percent-encoded NUL byte in URL path"},
      {"not a url", std::nullopt, "decode picked path: not a URL with a path"},
  };
  for (const auto& c : cases) {
    ScriptedDialogHost host;
    host.answer_url(c.url);
    auto picked = select_profile_folder(host);
    if (c.path) {
      ASSERT_TRUE(picked.has_value()) << c.url << ": " << picked.error();
      EXPECT_EQ(picked->value(), *c.path);
    } else {
      ASSERT_FALSE(picked.has_value()) << c.url;
      EXPECT_EQ(picked.error(), c.error);
    }
  }
}

TEST(DialogsTest, FacilityFailuresAndEmptyScriptsAreMessages) {
  ScriptedDialogHost host;
  host.answer_failure("no display");
  EXPECT_EQ(select_review_folder(host).error(), "no display");
  // The first call used up the only answer, so this second one meets an empty script.
  EXPECT_EQ(select_review_folder(host).error(), "no scripted dialog answer left");
}

}  // namespace
}  // namespace strandel
