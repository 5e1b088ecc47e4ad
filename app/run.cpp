#include "app/run.hpp"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "app/all_commands.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "common/panic.hpp"
#include "common/thread_name.hpp"
#include "platform/signal_handlers.hpp"
#include "world_observatory/headless/headless_runtime.hpp"

namespace strandel {

namespace {

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still block (a dialog, a long job); nothing they hold
  // needs orderly destruction, so the process ends without waiting for them.
  std::_Exit(status);
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(101);
}

}  // namespace

void run(int argc, char** argv) {
  // Before any library is loaded at run time (the OpenCL runtime's LLVM
  // among them): the signal handlers stay WebKit's and the crash log's.
  seal_signal_handlers();
  set_thread_name("main");
  std::signal(SIGPIPE, SIG_IGN);
  set_panic_observer([](std::string_view thread, std::string_view message) {
    std::fprintf(stderr, "QRN thread '%.*s' panicked: %.*s\n", static_cast<int>(thread.size()), thread.data(),
                 static_cast<int>(message.size()), message.data());
  });
  const StartOptions options = parse_start_options(argc, argv);

  // 1. The web view's DMA-BUF renderer, before the window system starts.
  prepare_environment();

  // 2. The dialog facility, the only one registered. Window tests may have
  //    the dialogs answered from a file.
  auto gtk_dialogs = std::make_shared<GtkDialogHost>();
  std::shared_ptr<DialogHost> dialogs = gtk_dialogs;
#ifdef STRANDEL_TEST_SEAMS
  if (options.dialog_answers) {
    auto scripted = scripted_dialogs_from_file(*options.dialog_answers);
    if (!scripted) stop(scripted.error());
    dialogs = *scripted;
  }
#endif

  // 3. The shared values, in their order.
  auto state = std::make_shared<SharedState>();
  register_shared_values(*state, options.control_answer_timeout);

  // 4. The command dispatcher's table; the set-up step runs below, once the
  //    window exists.
  CommandTable commands = build_command_table();
#ifdef STRANDEL_TEST_SEAMS
  register_window_test_seam_commands(commands);
#endif

  // 5. The application context, on a helper thread with an 8 MiB stack.
  std::optional<AppContext> context;
  try {
    if (auto built = run_on_large_stack([&] { context.emplace(build_app_context(options)); }); !built) {
      stop(built.error());
    }
  } catch (...) {
    std::fprintf(stderr, "QRN creating the generated application context panicked: %s\n",
                 current_exception_text().c_str());
    end_process(101);
  }

  // 6. The application: the window system, the folders, the dispatcher.
  if (!gtk_init_check(&argc, &argv)) stop("error while building ORVEN Strandel: could not open the display");
  g_set_prgname("orven-strandel");
  g_set_application_name(std::string(context->window.title).c_str());
  // Lives until the process ends: worker threads may still reply.
  auto* shell = new WindowShell(*context, gtk_dialogs);
  AppHandle app{
      .folders = std::make_shared<const AppFolders>(resolve_app_folders()),
      .dialogs = dialogs,
      .emit = [shell](const std::string& event, const ordered_json& payload) { shell->emit(event, payload); },
      .request_exit = [shell] { shell->request_exit(); },
  };
  auto* dispatcher = new Dispatcher(std::move(commands), CommandEnv{app, state});
  shell->attach(*dispatcher);
  // A close while a chunk reset or restore runs, or while the page holds
  // changes not saved, lets the page say so first.
  shell->set_close_guard([app, state] { return ask_page_before_closing(app, state->get<UnsavedWork>()); });

  // 7. The event loop: the window, the set-up step, then the page.
  shell->create_window();
  if (auto setup = run_setup(app, *state); !setup) {
    // A panic of the event-loop thread: the crash log records it once its
    // hook is installed, and the panic observer prints it.
    report_panic("Failed to setup app: error encountered during setup hook: " + setup.error());
    end_process(101);
  }
  shell->load_page();
  gtk_main();

  // A headless server still running must not outlive the window.
  preview_headless::cancel_all_headless_runs();
  gtk_dialogs->close_all();
  handle_exit(*state);
  end_process(0);
}

}  // namespace strandel
