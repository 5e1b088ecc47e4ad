#pragma once
// The window-free half of start-up, set-up and exit, so that each step can be
// tested without a display. app/run.cpp puts them in order around the GTK
// shell.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/page_state.hpp"
#include "dispatch/app_handle.hpp"
#include "app/identity.hpp"
#include "app/page_routes.hpp"
#include "dispatch/shared_state.hpp"

namespace strandel {

struct StartOptions {
  // Test-seam builds only: a module loaded into the page after it starts.
  std::optional<std::filesystem::path> test_script;
  // Test-seam builds only (--test-relay-timeout-ms): how long a relayed
  // control request waits for the page, so that tests need not wait 30 s.
  std::chrono::milliseconds control_answer_timeout{30'000};
  // Test-seam builds only (--test-dialog-answers): a JSON file whose answers
  // the dialogs give in turn instead of opening GTK choosers.
  std::optional<std::filesystem::path> dialog_answers;
};

// Options the program does not know are left for later steps to read.
StartOptions parse_start_options(int argc, char** argv);

// Switches the web view's DMA-BUF renderer off unless the environment already
// names a value (even an empty one). Before the window system starts.
void prepare_environment();

// Runs fn on a helper thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: <system error>" when the thread
// cannot start; an exception escaping fn is rethrown here.
std::expected<void, std::string> run_on_large_stack(const std::function<void()>& fn);

// The application configuration and the page files.
struct AppContext {
  WindowConfig window;
  PageFiles page;
};

#ifdef STRANDEL_TEST_SEAMS
// The answers of --test-dialog-answers: a JSON array whose elements are
// {"path": text}, {"url": text}, {"cancel": true} or {"failure": text}.
std::expected<std::shared_ptr<DialogHost>, std::string> scripted_dialogs_from_file(const std::filesystem::path& file);
#endif

// Throws when the page files are incomplete or a test script is unreadable.
AppContext build_app_context(const StartOptions& options);

// The process-wide shared values, each registered once, in their order.
void register_shared_values(SharedState& state,
                            std::chrono::milliseconds control_answer_timeout = std::chrono::seconds(30));

// The one-time set-up, on the event-loop thread once the window exists and
// before the page is loaded. A message stops the program.
std::expected<void, std::string> run_setup(const AppHandle& app, SharedState& state);

// Asked when the window is closed, on the event-loop thread. While a chunk
// reset or restore runs, the first close sends the page the event
// "chunk-operation-close-requested" ({operation: "reset" or "restore"}), so
// that it says the operation will stop where it is, and answers true: the
// window stays. Another close during the same run answers false. Else,
// while areas of the page hold changes not saved or applied (`unsaved`),
// the first close sends "unsaved-work-close-requested" ({areas}) and the
// window stays for the page to ask; another close before the page said its
// areas again answers false.
bool ask_page_before_closing(const AppHandle& app, UnsavedWork& unsaved);

// The exit handler, after the event loop ended. Never fails. A chunk reset
// or restore still running stops at its next file boundary, and the exit
// waits a few seconds for it to record where.
void handle_exit(SharedState& state);

}  // namespace strandel
