/*
 * Opens real GTK choosers through the dialog host and answers them in code. The host's open call
 * blocks until there is an answer, so the tests run it on a second thread while the test thread
 * runs the GTK main loop. The usual order is: start the job, wait for the chooser by its title,
 * respond to it or close the host, then keep the loop running until the job's future is ready.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using namespace std::chrono_literals;

class GtkDialogsTest : public ::testing::Test {
 protected:
  // gtk_init_check returns false without a display, where gtk_init would end the process; skipping
  // here also skips the test body.
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  }

  // Runs the main loop until a chooser with this title is shown.
  GtkFileChooserDialog* wait_for_dialog(const std::string& title) {
    // The wait is bounded, so a chooser that never shows gives nullptr and a failed assertion
    // instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (gtk_events_pending()) gtk_main_iteration();
      // The caller owns the list but not the windows in it, so only the list is freed and the
      // pointer found stays usable.
      GList* windows = gtk_window_list_toplevels();
      GtkFileChooserDialog* found = nullptr;
      for (GList* it = windows; it; it = it->next) {
        auto* window = GTK_WINDOW(it->data);
        const char* t = gtk_window_get_title(window);
        // A window may have no title; the null check must come before the comparison with
        // std::string.
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && t && title == t) {
          found = GTK_FILE_CHOOSER_DIALOG(window);
        }
      }
      g_list_free(windows);
      if (found) return found;
      g_usleep(10'000);
    }
    return nullptr;
  }

  // Waits for a job in slices of 5 ms and handles GTK events between them. A plain get() would
  // block the very loop the dialog needs to show and close. There is no deadline, so use it only
  // where the job is bound to end.
  template <class T>
  T finish(std::future<T>& future) {
    while (future.wait_for(5ms) != std::future_status::ready) {
      while (gtk_events_pending()) gtk_main_iteration();
    }
    return future.get();
  }
};

// The filter names and patterns a chooser offers.
std::vector<std::string> filters_of(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  // The list is the caller's to free, while the filters stay with the chooser.
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* it = filters; it; it = it->next) {
    GVariant* v = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(it->data));
    // FALSE leaves out type annotations, so the text holds plain numbers, as in the expected
    // string of the file dialog test.
    gchar* text = g_variant_print(v, FALSE);
    out.emplace_back(text);
    g_free(text);
    g_variant_unref(v);
  }
  g_slist_free(filters);
  return out;
}

TEST_F(GtkDialogsTest, FileDialogShowsTitleAndFilterAndAnswersThePath) {
  testing::TempDir dir;
  testing::write_file(dir / "mod.jar", "PK");
  GtkDialogHost host;
  // std::launch::async forces a real thread. A deferred job would never become ready in finish(),
  // and would run open on the main thread, which the host refuses.
  auto answer = std::async(std::launch::async, [&] {
    return host.open({DialogKind::file, "Select a Minecraft mod JAR", FileFilter{"Minecraft mod JAR", {"jar"}}});
  });
  GtkFileChooserDialog* dialog = wait_for_dialog("Select a Minecraft mod JAR");
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_EQ(filters_of(chooser), (std::vector<std::string>{"('Minecraft mod JAR', [(0, '*.jar')])"}));

  const std::string path = (dir / "mod.jar").string();
  // GTK loads the folder in the background, so the selection shows up only after the loop has run
  // for a while. Accepting before then could answer without the path, hence the polling below.
  gtk_file_chooser_set_filename(chooser, path.c_str());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    while (gtk_events_pending()) gtk_main_iteration();
    // The name is null while nothing is selected, and otherwise a new string that has to be freed
    // on each round.
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    bool ready = chosen && path == chosen;
    g_free(chosen);
    if (ready || std::chrono::steady_clock::now() > deadline) break;
    g_usleep(10'000);
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto result = finish(answer);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, DialogAnswer::Kind::path);
  EXPECT_EQ(result->value, path);
}

TEST_F(GtkDialogsTest, FolderDialogWithoutFilterCancels) {
  GtkDialogHost host;
  auto answer = std::async(std::launch::async, [&] {
    return host.open({DialogKind::folder, "Select the world folder (it contains level.dat)", std::nullopt});
  });
  GtkFileChooserDialog* dialog = wait_for_dialog("Select the world folder (it contains level.dat)");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(filters_of(GTK_FILE_CHOOSER(dialog)).empty());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto result = finish(answer);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->kind, DialogAnswer::Kind::cancelled);
}

TEST_F(GtkDialogsTest, ClosingReleasesWaitingJobsAndTheMainThreadIsRefused) {
  GtkDialogHost host;
  // The call returns at once with an error, not with a cancelled answer: waiting here would stop
  // the loop that has to serve the dialog.
  auto refused = host.open({DialogKind::folder, "On the main thread", std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a dialog cannot be opened on the event-loop thread");

  auto answer = std::async(std::launch::async, [&] {
    return host.open({DialogKind::folder, "Left open at exit", std::nullopt});
  });
  // Waiting until the chooser is visible makes sure close_all meets an open dialog, not a job that
  // has yet to start.
  ASSERT_NE(wait_for_dialog("Left open at exit"), nullptr);
  host.close_all();
  auto result = finish(answer);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->kind, DialogAnswer::Kind::cancelled);
  // After closing, nothing opens any more.
  auto later = std::async(std::launch::async, [&] { return host.open({DialogKind::file, "Later", std::nullopt}); });
  // Nobody answers this one; it can finish only because the closed host cancels it by itself.
  EXPECT_EQ(finish(later)->kind, DialogAnswer::Kind::cancelled);
}

}  // namespace
}  // namespace strandel
