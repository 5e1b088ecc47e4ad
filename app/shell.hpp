#pragma once
// The GTK + WebKit shell: the one window, a web view that shows only the
// embedded page, and the bridge that carries page calls to the dispatcher and
// events back to the page. It only adapts: every command runs through the
// Dispatcher and is testable without a window.

#include <functional>
#include <memory>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "app/startup.hpp"
#include "platform/gtk_dialogs.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace strandel {

class WindowShell {
 public:
  // After the window system is initialised; registers the page scheme.
  WindowShell(const AppContext& context, std::shared_ptr<GtkDialogHost> dialogs);
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  void attach(Dispatcher& dispatcher);  // before the page loads
  void create_window();                 // the window "main", shown
  void load_page();                     // the entry page; page calls start

  // Any thread.
  void emit(const std::string& event, const ordered_json& payload);
  void request_exit();

  // Asked on the event-loop thread when the window is closed: true keeps
  // the window open (the page is asked first). Before create_window.
  void set_close_guard(std::function<bool()> guard) { close_guard_ = std::move(guard); }

  const AppContext& context() const { return context_; }
  Dispatcher* dispatcher() const { return dispatcher_; }

  struct Widgets;

 private:
  const AppContext& context_;
  std::shared_ptr<GtkDialogHost> dialogs_;
  Dispatcher* dispatcher_ = nullptr;
  std::function<bool()> close_guard_;
  std::unique_ptr<Widgets> widgets_;
};

#ifdef STRANDEL_TEST_SEAMS
// Test-seam builds: the page may resize the program's window
// ("test_seam_resize_window", width and height) and save it as a PNG file
// ("test_seam_screenshot", path), so that window tests can look at the page
// at the sizes users have.
void register_window_test_seam_commands(CommandTable& table);
#endif

}  // namespace strandel
