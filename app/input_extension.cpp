// Loaded into the web process: tells the program each key and press the page
// took, as a plain message to the view. The program holds a press until the
// page has taken every key handed before it, and keys until the press before
// them landed (see page_input.hpp); it learns of them here without a
// JavaScript value on its own side, where every such value would have to be
// collected by an engine that shares the process with the OpenCL runtime.

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kInputWorld = "strandel-input";

// In a script world apart from the page's. It says so once the event's task
// is over: a key is in its field, the field has said it changed and the
// controls the key enables are enabled; a press has moved the focus.
constexpr const char* kListenScript = R"JS((() => {
  const taken = (what) => (event) => {
    if (event.isTrusted) setTimeout(() => strandelInputTaken(what), 0);
  };
  addEventListener('keydown', taken('key'), true);
  addEventListener('keyup', taken('key'), true);
  addEventListener('pointerdown', taken('press'), true);
})();)JS";

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
  WebKitUserMessage* message = webkit_user_message_new(name, parameters);
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void input_taken(const char* what, gpointer page) {
  send_to_view(WEBKIT_WEB_PAGE(page), "strandel-input-taken", g_variant_new_string(what ? what : ""));
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer world) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, WEBKIT_SCRIPT_WORLD(world));
  JSCValue* function = jsc_value_new_function(context, "strandelInputTaken", G_CALLBACK(input_taken), page, nullptr,
                                              G_TYPE_NONE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, "strandelInputTaken", function);
  g_object_unref(function);
  JSCValue* result = jsc_context_evaluate(context, kListenScript, -1);
  if (result) g_object_unref(result);
  g_object_unref(context);
  // From now on this page says what it takes.
  send_to_view(page, "strandel-input-ready", nullptr);
}

// The program asks while a press waits whether the page is still taking
// input: answered once the web process is done with what came before.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "strandel-input-ask") != 0) return FALSE;
  webkit_user_message_send_reply(message, webkit_user_message_new("strandel-input-answer", nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  WebKitScriptWorld* world = webkit_script_world_new_with_name(kInputWorld);  // lives as long as the process
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   world);
}
