#pragma once
// The dialog facility of the program: GTK's native file chooser. open() is
// called on a blocking-pool thread; the dialog is built and shown on the GTK
// main thread and the caller waits until the user answers.

#include <memory>

#include "platform/dialogs.hpp"

typedef struct _GtkWindow GtkWindow;

namespace strandel {

class GtkDialogHost final : public DialogHost {
 public:
  // On the GTK main thread.
  GtkDialogHost();
  ~GtkDialogHost() override;

  // The window the dialogs belong to (main thread).
  void set_parent(GtkWindow* parent);

  // Answers every open dialog as cancelled and every later one at once, so
  // no blocked job outlives the event loop. Any thread.
  void close_all();

  // Fails when called on the GTK main thread, which would wait for itself.
  std::expected<DialogAnswer, std::string> open(const DialogRequest& request) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace strandel
