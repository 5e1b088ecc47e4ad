/*
 * Shows GTK's file chooser on the main loop for a thread that blocks until there is an answer.
 * open queues a ShowCall and waits on a future; show_on_main builds the dialog, and on_response
 * turns the user's reply into a DialogAnswer that fulfils the promise. The host and each queued
 * call share one State, so a call still in the queue outlives the host. Closing is final: after
 * close_all, open answers cancelled.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace strandel {

namespace {

// One request on its way to an answer, shared by the waiting thread, the ShowCall and the list of
// open dialogs.
struct OpenDialog {
  DialogRequest request;
  std::promise<std::expected<DialogAnswer, std::string>> promise;
  std::once_flag answered;
  GtkFileChooserNative* native = nullptr;  // main thread only

  void answer(std::expected<DialogAnswer, std::string> value) {
    // The user's reply and close_all may both answer. The first one counts; a second set_value on
    // the promise would throw.
    std::call_once(answered, [&] { promise.set_value(std::move(value)); });
  }
};

}  // namespace

struct GtkDialogHost::State {
  std::thread::id main_thread = std::this_thread::get_id();  // the host is made on the GTK thread
  std::mutex mutex;
  bool closed = false;
  GtkWindow* parent = nullptr;  // main thread only
  std::vector<std::shared_ptr<OpenDialog>> open;
};

namespace {

// Created by open and handed as a raw pointer through the GTK callbacks. It is deleted by
// show_on_main when the host has closed, otherwise by on_response.
struct ShowCall {
  std::shared_ptr<GtkDialogHost::State> state;
  std::shared_ptr<OpenDialog> dialog;
};

void forget(GtkDialogHost::State& state, const OpenDialog* dialog) {
  std::lock_guard lock(state.mutex);
  std::erase_if(state.open, [&](const auto& d) { return d.get() == dialog; });
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* call = static_cast<ShowCall*>(data);
  // Stays cancelled for a response other than accept, and when the chooser gives neither a local
  // path nor a URI.
  DialogAnswer answer = DialogAnswer::cancelled();
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (gchar* filename = gtk_file_chooser_get_filename(chooser)) {
      answer = DialogAnswer::path(filename);
      g_free(filename);
    } else if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
      // A choice without a local path, such as one on a remote mount, is answered by its URI.
      answer = DialogAnswer::url(uri);
      g_free(uri);
    }
  }
  call->dialog->answer(answer);
  call->dialog->native = nullptr;
  forget(*call->state, call->dialog.get());
  // Drops the reference that gtk_file_chooser_native_new gave. call is deleted last, since it
  // holds the state and dialog used above.
  g_object_unref(native);
  delete call;
}

gboolean show_on_main(gpointer data) {
  auto* call = static_cast<ShowCall*>(data);
  GtkWindow* parent = nullptr;
  {
    std::lock_guard lock(call->state->mutex);
    // The host may have closed while this call was queued. Checking and listing the dialog under
    // one lock means close_all either finds it in the list or is seen here, so the waiting thread
    // gets its answer both ways.
    if (call->state->closed) {
      call->dialog->answer(DialogAnswer::cancelled());
      delete call;
      return G_SOURCE_REMOVE;
    }
    parent = call->state->parent;
    call->state->open.push_back(call->dialog);
  }
  const DialogRequest& request = call->dialog->request;
  const bool folder = request.kind == DialogKind::folder;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.c_str(), parent,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      folder ? "_Select" : "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), FALSE);
  // Folder requests ignore the filter. An extension "zip" becomes the pattern "*.zip", and the
  // chooser takes over the new filter's floating reference.
  if (request.filter && !folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter->name.c_str());
    for (const auto& extension : request.filter->extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  call->dialog->native = native;
  g_signal_connect(native, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkDialogHost::GtkDialogHost() : state_(std::make_shared<State>()) {}

GtkDialogHost::~GtkDialogHost() { close_all(); }

void GtkDialogHost::set_parent(GtkWindow* parent) {
  std::lock_guard lock(state_->mutex);
  state_->parent = parent;
}

void GtkDialogHost::close_all() {
  std::vector<std::shared_ptr<OpenDialog>> open;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->parent = nullptr;
    // Copied so that the promises are fulfilled without holding the mutex.
    open = state_->open;
  }
  // The waiting jobs go on at once; the dialogs themselves go with the loop.
  for (auto& dialog : open) dialog->answer(DialogAnswer::cancelled());
}

std::expected<DialogAnswer, std::string> GtkDialogHost::open(const DialogRequest& request) {
  // The second test catches a thread that is running the default main loop without being the one
  // that made the host.
  if (std::this_thread::get_id() == state_->main_thread || g_main_context_is_owner(g_main_context_default())) {
    return std::unexpected(std::string("a dialog cannot be opened on the event-loop thread"));
  }
  auto dialog = std::make_shared<OpenDialog>();
  dialog->request = request;
  auto answer = dialog->promise.get_future();
  {
    std::lock_guard lock(state_->mutex);
    // Saves queuing a call that would be cancelled anyway; show_on_main checks again for a close
    // that comes after this.
    if (state_->closed) return DialogAnswer::cancelled();
  }
  // Queued on the main loop; g_main_context_invoke would run it right here
  // when the loop happens to be idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, show_on_main, new ShowCall{state_, dialog}, nullptr);
  return answer.get();
}

}  // namespace strandel
