#include "app/startup.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/all_commands.hpp"
#include "tests/support/app_env.hpp"

namespace strandel {
namespace {

using testing::ScopedEnv;

TEST(StartupTest, DmabufRendererIsSwitchedOffUnlessAlreadyNamed) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
  for (const auto& [before, after] : cases) {
    ScopedEnv env;
    env.set("WEBKIT_DISABLE_DMABUF_RENDERER", before);
    prepare_environment();
    const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, after);
  }
}

TEST(StartupTest, ContextIsBuiltOnALargeStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u << 20);

  EXPECT_THROW((void)run_on_large_stack([] { throw std::runtime_error("context"); }), std::runtime_error);
}

TEST(StartupTest, ContextHoldsTheWindowAndThePage) {
  AppContext context = build_app_context({});
  EXPECT_EQ(context.window.title, "ORVEN Strandel");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 860);
  EXPECT_EQ(context.window.min_width, 960);
  EXPECT_EQ(context.window.min_height, 640);
  EXPECT_TRUE(context.page.find("index.html").has_value());
  EXPECT_FALSE(context.page.find("__test__/script.js").has_value());

  testing::TempDir dir;
  testing::write_file(dir / "t.js", "export {};");
  context = build_app_context({.test_script = dir / "t.js"});
  EXPECT_EQ(context.page.find("__test__/script.js").value(), "export {};");
  EXPECT_THROW(build_app_context({.test_script = dir / "missing.js"}), std::runtime_error);
}

TEST(StartupTest, SetupNeedsTheDataFolder) {
  testing::TempDir dir;
  SharedState state;
  EXPECT_TRUE(run_setup(testing::test_app_handle(testing::temp_app_folders(dir)), state).has_value());
  auto failed = run_setup(testing::test_app_handle(testing::unresolvable_app_folders("no home")), state);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no home");
}

TEST(StartupTest, ResolvedFoldersCarryTheIdentifier) {
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(resolve_app_folders().config->filename(), identity::kIdentifier);
}

TEST(StartupTest, CommandTableHoldsTheShellCommands) {
  std::vector<std::string> names = build_command_table().names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{"list_qrn_themes", "load_qrn_settings", "qrn_themes_dir", "save_qrn_settings",
                                    "load_learning_knowledge", "record_learning_run"};
#ifdef STRANDEL_TEST_SEAMS
  expected.insert(expected.end(), {"test_seam_bytes", "test_seam_emit", "test_seam_report"});
  std::sort(expected.begin(), expected.end());
#endif
  for (const auto& name : expected) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_TRUE(build_command_table().find("load_qrn_settings")->mode == CommandMode::at_once);
}

}  // namespace
}  // namespace strandel
