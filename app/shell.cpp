#include "app/shell.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#ifdef STRANDEL_TEST_SEAMS
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include "platform/signal_handlers.hpp"
#endif

#include "app/identity.hpp"
#include "app/page_input.hpp"
#include "platform/app_folders.hpp"

namespace strandel {

struct WindowShell::Widgets {
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;    // cleared when the window is destroyed
  WebKitWebView* view = nullptr;  // cleared when the view is destroyed
  // Keys and presses on their way into the view, and a press that waits for
  // the keys before it or keys that wait for the press; see page_input.hpp.
  InputOrder<GdkEvent*> input;
  // The event the window system delivers just now: a key the view sees is
  // typed now only while it is delivered (see page_input.hpp).
  KeyOrigins key_origins;
  bool handing_on = false;         // an event kept back goes on into the view
  // The web process said it reports what the page takes; until then (or
  // without the extension) input goes on uncounted, as it comes.
  bool page_says_input = false;
  // A key press on its way through the view's input method, and what the
  // input method did with it: one it kept never reaches the page.
  bool key_in_input_method = false;
  bool input_method_kept_key = false;
  bool asking = false;                 // the page is asked whether it still takes input
  std::uint64_t landed_at_answer = 0;  // keys and presses taken when the page last answered
  int idle_answers = 0;                // answers in a row with nothing taken between them
};

namespace {

// Finishes a scheme request with a status, a type and a body (main thread).
// Static page files are served without a copy.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string_view body, bool body_is_static) {
  GInputStream* stream =
      body_is_static
          ? g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr)
          : g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()),
                                                g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_reply(WebKitURISchemeRequest* request, const HttpReply& reply) {
  finish_request(request, reply.status, reply.content_type, reply.body, false);
}

// Runs fn on the GTK main loop: at once when already there, else queued. Not
// g_main_context_invoke: from a thread that finds the loop idle, that would
// run fn on the calling thread.
void on_main_loop(GSourceFunc fn, gpointer data) {
  if (g_main_context_is_owner(g_main_context_default())) fn(data);
  else g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, nullptr);
}

struct PendingReply {
  WebKitURISchemeRequest* request;  // referenced until finished
  HttpReply reply;
  std::optional<std::string> colour_scheme;  // the page's, when the call loaded or saved its settings
};

// The appearance mode of a settings document ("dark" for none, as the page
// defaults): "dark", "light" or "system".
std::string colour_scheme_of(const json* document) {
  if (!document || !document->is_object()) return "dark";
  auto settings = document->find("settings");
  if (settings == document->end() || !settings->is_object()) return "dark";
  auto appearance = settings->find("appearance");
  if (appearance == settings->end() || !appearance->is_object()) return "dark";
  auto mode = appearance->find("mode");
  if (mode == appearance->end() || !mode->is_string()) return "dark";
  const auto& text = mode->get_ref<const std::string&>();
  return text == "light" || text == "system" ? text : "dark";
}

// The page's drop-down lists open as GTK menus of this process, so GTK's
// own scheme follows the page's; "system" gives back the desktop's choice.
void follow_colour_scheme(const std::string& scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  static std::optional<gboolean> desktop;
  if (!desktop) {
    gboolean value = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &value, nullptr);
    desktop = value;
  }
  const gboolean dark = scheme == "dark" ? TRUE : scheme == "light" ? FALSE : *desktop;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

gboolean finish_pending_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  if (pending->colour_scheme) follow_colour_scheme(*pending->colour_scheme);
  finish_reply(pending->request, pending->reply);
  g_object_unref(pending->request);
  delete pending;
  return G_SOURCE_REMOVE;
}

// The body of a command call: the JSON arguments, at most the cap.
std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::string();
  std::string body;
  char buffer[65536];
  GError* error = nullptr;
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      std::string message = std::string("could not read the command arguments: ") + error->message;
      g_error_free(error);
      g_object_unref(stream);
      return std::unexpected(message);
    }
    if (n == 0) break;
    if (body.size() + static_cast<std::size_t>(n) > kMaxCommandBodyBytes) {
      g_object_unref(stream);
      return std::unexpected("command arguments are larger than " + std::to_string(kMaxCommandBodyBytes) + " bytes");
    }
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<WindowShell*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  PageRoute route = route_page_request(webkit_uri_scheme_request_get_uri(request), method ? method : "GET");

  if (auto* refused = std::get_if<RefusedRoute>(&route)) {
    finish_request(request, refused->status, "text/plain", refused->message, false);
    return;
  }
  if (auto* file = std::get_if<FileRoute>(&route)) {
    auto bytes = shell->context().page.find(file->path);
    if (!bytes) {
      finish_request(request, 404, "text/plain", "no such page file", false);
      return;
    }
    finish_request(request, 200, mime_type_for(file->path), *bytes, true);
    return;
  }

  const auto& command = std::get<CommandRoute>(route);
  auto body = read_body(request);
  auto args = body ? parse_command_body(*body) : std::expected<json, std::string>(std::unexpected(body.error()));
  if (!args || !shell->dispatcher()) {
    finish_reply(request, encode_command_reply(std::unexpected(args ? "the program is not ready" : args.error())));
    return;
  }
  // At-once commands answer before call() returns, on this thread; the others
  // answer from their worker, and the reply goes back to the main loop. The
  // text goes along for arguments that are read strictly from it.
  g_object_ref(request);
  std::optional<json> saved;
  if (command.name == "save_qrn_settings" && args->is_object() && args->contains("document")) saved = args->at("document");
  const bool loading = command.name == "load_qrn_settings";
  shell->dispatcher()->call(command.name, *args, [request, saved, loading](CommandResult result) {
    auto* pending = new PendingReply{request, encode_command_reply(result), std::nullopt};
    if (result && saved) pending->colour_scheme = colour_scheme_of(&*saved);
    if (result && loading) {
      if (const auto* answer = std::get_if<json>(&*result)) {
        auto document = answer->find("document");
        pending->colour_scheme = colour_scheme_of(document == answer->end() ? nullptr : &*document);
      } else if (const auto* ordered = std::get_if<ordered_json>(&*result)) {
        const json plain = *ordered;
        auto document = plain.find("document");
        pending->colour_scheme = colour_scheme_of(document == plain.end() ? nullptr : &*document);
      }
    }
    on_main_loop(finish_pending_reply, pending);
  }, std::move(*body));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_allowed_navigation(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        std::fprintf(stderr, "QRN refused navigation to %s\n", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing the page cannot show is turned into a download.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The page is the whole application: no Back, Forward, Stop or Reload.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE hides an empty menu
}

// The window manager's close: the shell's guard may keep the window for
// the page to ask first.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  const auto& guard = *static_cast<const std::function<bool()>*>(data);
  return guard && guard() ? TRUE : FALSE;
}

void hand_on(WindowShell::Widgets* widgets, GdkEvent* event) {
  if (widgets->view) {
    // A press that waited counts as made now, once the keys before it are
    // in their fields: the page judges its control as they left it.
    switch (event->type) {
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
        event->button.time = GDK_CURRENT_TIME;
        break;
      case GDK_MOTION_NOTIFY:
        event->motion.time = GDK_CURRENT_TIME;
        break;
      case GDK_SCROLL:
        event->scroll.time = GDK_CURRENT_TIME;
        break;
      default:
        break;
    }
    widgets->handing_on = true;
    gtk_widget_event(GTK_WIDGET(widgets->view), event);
    widgets->handing_on = false;
  }
  gdk_event_free(event);
}

// While a press has yet to land and something waits behind it, the page is
// asked now and then whether it still takes input; the web process answers
// once it is done with what came before. Answers in a row with nothing taken
// between them mean the press raised no event in the page (WebKit took it
// for itself, as a press that closes a drop-down's list): keys typed after
// it go on. Keys are never released so; see page_input.hpp.
constexpr int kIdleAnswersBeforeSettling = 3;
constexpr guint kAskAgainMs = 100;

// Something waits behind a press the page has yet to take.
bool waits_for_a_press(const WindowShell::Widgets* widgets) {
  return widgets->input.waiting() && widgets->input.presses_in_flight();
}

void ask_whether_input_comes(WindowShell::Widgets* widgets);

gboolean ask_again(gpointer data) {
  ask_whether_input_comes(static_cast<WindowShell::Widgets*>(data));
  return G_SOURCE_REMOVE;
}

void on_input_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(reply);
  }
  widgets->asking = false;
  if (!waits_for_a_press(widgets)) return;
  widgets->idle_answers = widgets->input.landed() == widgets->landed_at_answer ? widgets->idle_answers + 1 : 0;
  widgets->landed_at_answer = widgets->input.landed();
  if (widgets->idle_answers >= kIdleAnswersBeforeSettling) {
    widgets->idle_answers = 0;
    widgets->input.settle_presses([widgets](GdkEvent* event) { hand_on(widgets, event); });
    if (!waits_for_a_press(widgets)) return;
  }
  widgets->asking = true;
  g_timeout_add(kAskAgainMs, ask_again, widgets);
}

void ask_whether_input_comes(WindowShell::Widgets* widgets) {
  if (!widgets->view || !waits_for_a_press(widgets)) {
    widgets->asking = false;
    return;
  }
  widgets->asking = true;
  webkit_web_view_send_message_to_page(widgets->view, webkit_user_message_new("strandel-input-ask", nullptr), nullptr,
                                       on_input_answer, widgets);
}

KeyStamp key_stamp(const GdkEvent* event) {
  return KeyStamp{event->type == GDK_KEY_PRESS, event->key.time, event->key.hardware_keycode};
}

// Every event from the window system's queue passes here, in place of
// GTK's own dispatch, so that the view knows a key typed now from one WebKit
// passes through it again.
void deliver_event(GdkEvent* event, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  std::optional<KeyStamp> stamp;
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) stamp = key_stamp(event);
  widgets->key_origins.deliver(event, stamp, [event] { gtk_main_do_event(event); });
}

// Every key, press and pointer event GTK hands the view, in the order they
// were made, before WebKit queues them for the page.
gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  InputKind kind;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      kind = InputKind::key;
      break;
    case GDK_BUTTON_PRESS:
      // The page hears of the buttons it sees as a pointer's; GTK's own
      // double and triple clicks follow a press and never reach it.
      kind = event->button.button <= 3 ? InputKind::press : InputKind::other;
      break;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      kind = InputKind::other;
      break;
    default:
      return FALSE;
  }
  if (!widgets->page_says_input) return FALSE;
  if (kind == InputKind::key) {
    // A key WebKit gives back once the page left it alone was counted when
    // it was handed: it goes on to GTK uncounted.
    if (!widgets->handing_on && !widgets->key_origins.typed_now(event, key_stamp(event))) return FALSE;
    if (widgets->handing_on || widgets->input.arrive(kind, [event] { return gdk_event_copy(event); })) {
      // The input method sees a key press before WebKit hands it on.
      widgets->key_in_input_method = event->type == GDK_KEY_PRESS;
      widgets->input_method_kept_key = false;
      return FALSE;
    }
  } else if (widgets->handing_on) {
    return FALSE;
  } else if (kind == InputKind::press) {
    // Keys handed since the last press may have landed only after this
    // press was made; it goes on as made now, after them, or the page would
    // take a control they enabled for one that was disabled at the press.
    const bool after_keys = widgets->input.keys_since_press();
    if (widgets->input.arrive(kind, [event] { return gdk_event_copy(event); })) {
      if (!after_keys) return FALSE;
      hand_on(widgets, gdk_event_copy(event));
      return TRUE;
    }
  } else if (widgets->input.arrive(kind, [event] { return gdk_event_copy(event); })) {
    return FALSE;
  }
  if (!widgets->asking) {
    widgets->idle_answers = 0;
    widgets->landed_at_answer = widgets->input.landed();
    ask_whether_input_comes(widgets);
  }
  return TRUE;
}

// The input method changed its pending text or committed more than one
// character while it looked at a key press: WebKit keeps that key from the
// page (it takes the text instead), so it counts as landed once the view is
// done with it.
void on_input_method_edit(WebKitInputMethodContext*, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  if (widgets->key_in_input_method) widgets->input_method_kept_key = true;
}

void on_input_method_committed(WebKitInputMethodContext*, const char* text, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  if (widgets->key_in_input_method && g_utf8_strlen(text ? text : "", -1) != 1) widgets->input_method_kept_key = true;
}

void on_view_event_after(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  if (event->type != GDK_KEY_PRESS || !widgets->key_in_input_method) return;
  widgets->key_in_input_method = false;
  if (!std::exchange(widgets->input_method_kept_key, false)) return;
  widgets->input.kept_by_input_method([widgets](GdkEvent* kept) { hand_on(widgets, kept); });
}

// What the web process says of the page: it reports what it takes, and each
// key and press it took.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == "strandel-input-ready") {
    widgets->page_says_input = true;
    return TRUE;
  }
  if (name != "strandel-input-taken") return FALSE;
  GVariant* what = webkit_user_message_get_parameters(message);
  const bool press = what && g_variant_is_of_type(what, G_VARIANT_TYPE_STRING) &&
                     std::string_view(g_variant_get_string(what, nullptr)) == "press";
  widgets->input.landed(press ? InputKind::press : InputKind::key,
                        [widgets](GdkEvent* event) { hand_on(widgets, event); });
  return TRUE;
}

// A new page counts its keys afresh.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  widgets->input.settle([widgets](GdkEvent* event) { hand_on(widgets, event); });
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // What waited for the page that died goes with it; the next web process
  // says again when it reports what the page takes.
  auto* widgets = static_cast<WindowShell::Widgets*>(data);
  widgets->input.forget([](GdkEvent* event) { gdk_event_free(event); });
  widgets->page_says_input = false;
  std::fprintf(stderr, "QRN web view process ended (%s); reloading the page\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  webkit_web_view_load_uri(view, std::string(kPageEntryUri).c_str());
}

std::string shell_info_script() {
  json info{{"productName", identity::kProductName}, {"version", identity::kVersion},
            {"identifier", identity::kIdentifier}};
  return "Object.defineProperty(window, 'strandelShell', {value: Object.freeze(" + info.dump() + ")});";
}

// Test-seam builds: loads the test module once the page has started; a
// failing import is reported through the same channel the test reads.
constexpr const char* kTestLoaderScript = R"JS(
import(location.origin + '/__test__/script.js').catch((e) => fetch('/ipc/test_seam_report', {
  method: 'POST', body: JSON.stringify({report: {error: 'test script failed to load: ' + e}})}));
)JS";

struct EmitCall {
  WindowShell::Widgets* widgets;
  std::string script;
};

#ifdef STRANDEL_TEST_SEAMS
GtkWindow* main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it && !found; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// Has the JavaScript engine of the program's own process collect while
// other code runs, and says whose the signal handlers it relies on are.
CommandResult test_seam_collect_garbage(const CommandEnv&) {
  static JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  JSStringRef script = JSStringCreateWithUTF8CString(
      "let kept = []; for (let i = 0; i < 400000; i++) { kept.push({i, text: 'v' + i});"
      " if (kept.length > 20000) kept = []; } kept.length");
  JSEvaluateScript(context, script, nullptr, nullptr, 0, nullptr);
  JSStringRelease(script);
  JSGarbageCollect(context);
  json handlers = json::object();
  for (const auto& [name, number] : {std::pair{"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGXCPU", SIGXCPU},
                                     {"SIGSEGV", SIGSEGV}}) {
    struct sigaction action {};
    sigaction(number, nullptr, &action);
    void* handler = (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                                   : reinterpret_cast<void*>(action.sa_handler);
    Dl_info info{};
    if (reinterpret_cast<std::uintptr_t>(handler) <= 1 || !dladdr(handler, &info) || !info.dli_fname) {
      handlers[name] = "";
    } else {
      handlers[name] = std::filesystem::path(info.dli_fname).filename().string();
    }
  }
  bool llvm_loaded = false;
  dl_iterate_phdr(
      [](struct dl_phdr_info* object, std::size_t, void* found) {
        if (object->dlpi_name && std::string_view(object->dlpi_name).find("libLLVM") != std::string_view::npos) {
          *static_cast<bool*>(found) = true;
        }
        return 0;
      },
      &llvm_loaded);
  return json{{"handlers", handlers}, {"llvmLoaded", llvm_loaded}, {"keptFromLibraries", refused_signal_handler_changes()}};
}

CommandResult test_seam_resize_window(const CommandEnv&, int width, int height) {
  GtkWindow* window = main_window();
  if (!window) return std::unexpected(std::string("no window"));
  gtk_window_resize(window, width, height);
  return json(nullptr);
}

CommandResult test_seam_screenshot(const CommandEnv&, std::string path) {
  GtkWindow* window = main_window();
  GdkWindow* drawn = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!drawn) return std::unexpected(std::string("no window"));
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(drawn, 0, 0, gdk_window_get_width(drawn), gdk_window_get_height(drawn));
  if (!pixels) return std::unexpected(std::string("the window could not be read"));
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected("the screenshot could not be saved: " + message);
  }
  return json(nullptr);
}
#endif

}  // namespace

#ifdef STRANDEL_TEST_SEAMS
void register_window_test_seam_commands(CommandTable& table) {
  add_command(table, "test_seam_resize_window", CommandMode::at_once, "", {"width", "height"}, &test_seam_resize_window);
  add_command(table, "test_seam_screenshot", CommandMode::at_once, "", {"path"}, &test_seam_screenshot);
  add_command(table, "test_seam_collect_garbage", CommandMode::at_once, "", {}, &test_seam_collect_garbage);
}
#endif

WindowShell::WindowShell(const AppContext& context, std::shared_ptr<GtkDialogHost> dialogs)
    : context_(context), dialogs_(std::move(dialogs)), widgets_(std::make_unique<Widgets>()) {
  // Nothing of the page is kept on disk between runs.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  widgets_->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(widgets_->web_context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(widgets_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The web process says which keys and presses the page took through the
  // program's extension, so a press waits for the keys before it.
  if (auto folder = executable_folder()) {
    const std::filesystem::path extensions = *folder / "web-extensions";
    std::error_code error;
    if (std::filesystem::is_directory(extensions, error)) {
      webkit_web_context_set_web_extensions_directory(widgets_->web_context, extensions.c_str());
    }
  }

  widgets_->content = webkit_user_content_manager_new();
  const std::string info = shell_info_script();
  WebKitUserScript* script = webkit_user_script_new(info.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(widgets_->content, script);
  webkit_user_script_unref(script);
  if (context_.page.find("__test__/script.js")) {
    script = webkit_user_script_new(kTestLoaderScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(widgets_->content, script);
    webkit_user_script_unref(script);
  }
}

void WindowShell::attach(Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }

void WindowShell::create_window() {
  const WindowConfig& config = context_.window;
  const std::string title(config.title);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef STRANDEL_TEST_SEAMS
  // Page errors show up in the output of window tests.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", widgets_->web_context,
                                            "user-content-manager", widgets_->content, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  widgets_->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&widgets_->view));
  GdkRGBA background{0.075, 0.082, 0.098, 1.0};  // the page's dark ground, before it paints
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), widgets_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), widgets_.get());
  g_signal_connect(view, "event", G_CALLBACK(on_view_event), widgets_.get());
  // The shell lives as long as the process: so does this handler.
  gdk_event_handler_set(deliver_event, widgets_.get(), nullptr);
  g_signal_connect(view, "event-after", G_CALLBACK(on_view_event_after), widgets_.get());
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), widgets_.get());
  if (WebKitInputMethodContext* input_method = webkit_web_view_get_input_method_context(view)) {
    for (const char* edit : {"preedit-started", "preedit-changed", "preedit-finished"}) {
      g_signal_connect(input_method, edit, G_CALLBACK(on_input_method_edit), widgets_.get());
    }
    g_signal_connect(input_method, "committed", G_CALLBACK(on_input_method_committed), widgets_.get());
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  widgets_->window = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&widgets_->window));
  gtk_widget_set_name(window, std::string(config.label).c_str());
  gtk_window_set_role(GTK_WINDOW(window), std::string(config.label).c_str());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  // On a screen smaller than the window's usual size the window fits the
  // screen's work area, so the status line and the panels stay in reach.
  int width = config.width, height = config.height, min_width = config.min_width, min_height = config.min_height;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.height > 0) {
      width = std::min(width, area.width);
      height = std::min(height, area.height);
      min_width = std::min(min_width, area.width);
      min_height = std::min(min_height, area.height);
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkGeometry geometry{};
  geometry.min_width = min_width;
  geometry.min_height = min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &close_guard_);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  dialogs_->set_parent(GTK_WINDOW(window));
}

void WindowShell::load_page() {
  if (widgets_->view) webkit_web_view_load_uri(widgets_->view, std::string(kPageEntryUri).c_str());
}

void WindowShell::emit(const std::string& event, const ordered_json& payload) {
  // Events reach the page through the bridge module's delivery hook; JSON
  // text is a valid script expression.
  std::string script = "window.__strandelBridge && window.__strandelBridge.deliver(" + json(event).dump() + ", " +
                       payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  auto* call = new EmitCall{widgets_.get(), std::move(script)};
  on_main_loop(
      [](gpointer data) -> gboolean {
        std::unique_ptr<EmitCall> call(static_cast<EmitCall*>(data));
        if (call->widgets->view) {
          webkit_web_view_evaluate_javascript(call->widgets->view, call->script.c_str(),
                                              static_cast<gssize>(call->script.size()), nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      call);
}

void WindowShell::request_exit() {
  on_main_loop(
      [](gpointer data) -> gboolean {
        // Gone from the screen at once, while the exit waits for what still runs.
        if (auto* window = static_cast<Widgets*>(data)->window) gtk_widget_hide(window);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      widgets_.get());
}

}  // namespace strandel
