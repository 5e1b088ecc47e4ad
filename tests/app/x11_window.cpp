/*
 * Drives programs from outside, as a user would, through Xlib and the XTest extension. An
 * X11Session holds one connection, which its methods use to find a program's window, send pointer
 * and key input and ask the window to close; a PrivateXServer supplies a separate display for a
 * session to connect to. Picking from a drop-down list ties the parts together: the pop-ups are
 * noted before a click, new_popup() finds the one that appeared, settled() waits until it holds
 * still, and only then is a row clicked. The free functions at the end carry out such steps from
 * the JSON reports a page sends.
 */
#include "tests/app/x11_window.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/png_writer.hpp"

namespace strandel::testing {

namespace {
Display* as_display(void* d) { return static_cast<Display*>(d); }

// Window tests run side by side on one X server: another program's window can
// vanish between listing the root's children and asking about one. Xlib's
// default handler would end the whole test process on that BadWindow; the
// query just fails instead and the window is skipped.
int skip_vanished_windows(Display* display, XErrorEvent* error) {
  // BadWindow is expected and stays quiet. Other errors are printed, so a failing test leaves a
  // trace of them, but they do not stop it either.
  if (error->error_code != BadWindow) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error ignored: %s (request %d)\n", text, error->request_code);
  }
  // Xlib ignores this value; what matters is that the handler returns at all.
  return 0;
}
}  // namespace

namespace {

// A key the test presses and lets go must arrive once. The server repeats a
// key held longer than its repeat delay (660 ms), and on a loaded machine
// the release can reach it that late, which typed a letter twice.
void taps_only(void* display) {
  // The constructors call this even when the connection failed.
  if (!display) return;
  // The setting belongs to the server's keyboard, so it holds for the other clients of that
  // display too.
  XAutoRepeatOff(as_display(display));
  XSync(as_display(display), False);
}

}  // namespace

// A null name makes Xlib take the display from DISPLAY. When that fails display_ stays null, which
// connected() lets a test check before it uses the other methods. The error handler is global to
// the process, so a second session simply installs the same one again.
X11Session::X11Session() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(skip_vanished_windows);
  taps_only(display_);
}

X11Session::X11Session(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  XSetErrorHandler(skip_vanished_windows);
  taps_only(display_);
}

// Starts a server and waits up to 20 s for the display number it prints once it is ready. A size
// of 1280 by 860 gives the screen "1280x860x24".
PrivateXServer::PrivateXServer(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The server takes a display number nobody holds and says which on its
  // standard output: two tests starting servers at once never share one.
  auto* server = new ChildProcess("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  auto number = server->read_line(std::chrono::seconds(20));
  // Accepts nothing but digits: "7" becomes ":7". After a timeout, an empty line or any other text
  // the child is deleted and neither member is set.
  if (number && !number->empty() && number->find_first_not_of("0123456789") == std::string::npos) {
    server_ = server;
    display_ = ":" + *number;
  } else {
    delete server;
  }
}

PrivateXServer::~PrivateXServer() { delete server_; }

// Stops or resumes the whole server process. While it is stopped, requests pile up unread, and an
// Xlib call that needs a reply, such as XSync, blocks until somebody resumes it.
void PrivateXServer::hold(bool held) {
  if (server_) ::kill(server_->pid(), held ? SIGSTOP : SIGCONT);
}

X11Session::~X11Session() {
  if (display_) XCloseDisplay(as_display(display_));
}

// Polls about every 25 ms for a visible window whose _NET_WM_PID is the given process, trying at
// least once even with a zero timeout. Only direct children of the root are looked at, so a window
// manager that wraps windows in frames of its own would hide them from this search.
std::optional<X11Window> X11Session::find_window(pid_t pid, std::chrono::milliseconds timeout) {
  Display* display = as_display(display_);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count);
    std::optional<X11Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      // Xlib hands back 32-bit property items as an array of unsigned long, whatever the size of
      // that type, hence the cast before the comparison.
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XWindowAttributes attributes{};
        // A window that exists but is not shown yet is passed over and gets another chance in the
        // next round.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
          X11Window window{children[i], "", attributes.width, attributes.height, 0, 0};
          char* title = nullptr;
          if (XFetchName(display, children[i], &title) && title) {
            window.title = title;
            XFree(title);
          }
          XSizeHints hints{};
          long supplied = 0;
          // The minimum size means something only when the window set this flag; otherwise both
          // values stay 0.
          if (XGetWMNormalHints(display, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
            window.min_width = hints.min_width;
            window.min_height = hints.min_height;
          }
          found = window;
        }
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    // Returns only after the property data and the child list have been freed.
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Saves the whole screen, not one window, over a connection of its own, so it works without a
// session. The colours are unpacked for a screen with 8 bits a channel and red on top: the pixel
// 0x336699 gives 0x33, 0x66 and 0x99.
bool save_screenshot(const std::string& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  bool saved = false;
  if (image) {
    PngSpec png{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height), 8, 2, {}, {}, {}};
    // Three samples a pixel: 1280 by 860 needs 3,302,400. Starting from size_t keeps the product
    // out of 32-bit arithmetic.
    png.samples.reserve(std::size_t{png.width} * png.height * 3);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        png.samples.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
        png.samples.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
        png.samples.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
      const std::string bytes = make_png(png);
      saved = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
      // fclose stands first so that the file is closed even after a short write. Its result counts
      // too, because buffered bytes may fail to reach the disk only then.
      saved = std::fclose(out) == 0 && saved;
    }
  }
  XCloseDisplay(display);
  return saved;
}

// The variable holds the file to write, and leaving it unset turns this off. A failed screenshot
// is printed but does not fail the test.
void save_screenshot_if_asked(const char* variable) {
  const char* file = std::getenv(variable);
  if (!file) return;
  if (!save_screenshot(file)) std::fprintf(stderr, "screenshot failed: %s\n", file);
}

// Asks the window to close and asks once more if it is still there after 3 s. No value means
// either that no window showed within 10 s or that the program outlived the waits, so a caller
// cannot tell the two apart.
std::optional<int> X11Session::close_and_wait(ChildProcess& program) {
  auto window = find_window(program.pid(), std::chrono::seconds(10));
  if (!window) return std::nullopt;
  request_close(*window);
  if (auto status = program.wait(std::chrono::seconds(3))) return status;
  if (auto still = find_window(program.pid(), std::chrono::seconds(1))) request_close(*still);
  return program.wait(std::chrono::seconds(30));
}

// Gives the screen position of the window's top left corner. Page coordinates have to be added to
// it before they can be clicked.
std::pair<int, int> X11Session::origin(const X11Window& window) {
  Display* display = as_display(display_);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window.id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y};
}

// Lists the visible windows that bypass the window manager, as menus and drop-down lists do,
// leaving out tooltips. Being children of the root, their positions are already screen
// coordinates.
std::vector<X11Session::Popup> X11Session::popups() {
  Display* display = as_display(display_);
  std::vector<Popup> found;
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count);
  const Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  // A tooltip is a pop-up too, shown while the pointer rests over a control
  // with a title: on a busy machine it can show before the list a click
  // opened, and must not be taken for it.
  const auto is_tooltip = [&](Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool answer = false;
    if (XGetWindowProperty(display, window, window_type, 0, 8, False, XA_ATOM, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
      const auto* types = reinterpret_cast<const Atom*>(data);
      // A window may name several types in order of preference, so all those read are compared.
      for (unsigned long i = 0; i < items; ++i) answer = answer || types[i] == tooltip;
    }
    if (data) XFree(data);
    return answer;
  };
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        attributes.override_redirect && !is_tooltip(children[i])) {
      found.push_back({children[i], attributes.x, attributes.y, attributes.width, attributes.height});
    }
  }
  if (children) XFree(children);
  return found;
}

X11Session::Popup X11Session::settled(Popup popup) {
  // A busy machine may map a list before it takes its final place and size,
  // and GTK may move it once shown (its current row over the drop-down): its
  // geometry is read until it has held still for about 150 ms.
  for (int same = 0, reads = 0; same < 3 && reads < 80; ++reads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool found = false;
    for (const auto& now : popups()) {
      if (now.id != popup.id) continue;
      found = true;
      const bool still = now.x == popup.x && now.y == popup.y && now.width == popup.width && now.height == popup.height;
      same = still ? same + 1 : 0;
      // The next read is compared with this one, not with the geometry first passed in.
      popup = now;
    }
    // The list has closed. Its last known place is still returned, so a caller that cares must
    // check for itself.
    if (!found) break;
  }
  return popup;
}

// Finds a pop-up whose id is not in the earlier snapshot, which therefore has to be taken before
// the click that opens it. Settling comes on top of the timeout, so the call can last some seconds
// longer.
std::optional<X11Session::Popup> X11Session::new_popup(const std::vector<Popup>& before,
                                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& popup : popups()) {
      bool seen = false;
      for (const auto& old : before) seen = seen || old.id == popup.id;
      // A list worth clicking into, not a one-pixel helper window.
      if (!seen && popup.width > 8 && popup.height > 8) return settled(popup);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The pauses give the program time to notice the pointer before the press, and to see the button
// held before the release.
void X11Session::click(int x, int y) {
  move(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  press();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  release();
}

void X11Session::move(int x, int y) {
  Display* display = as_display(display_);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // Waits until the server has handled the event, which does not mean that the program has reacted
  // to it.
  XSync(display, False);
}

// Presses the left button wherever the pointer is, so move() comes first and release() has to
// follow.
void X11Session::press() {
  Display* display = as_display(display_);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
}

void X11Session::release() {
  Display* display = as_display(display_);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

// Fake keys go to the window that has the focus, and without a window manager nothing else may
// hand it over. A window not yet visible cannot take it: the server answers with an error, which
// the handler prints.
void X11Session::focus(const X11Window& window) {
  Display* display = as_display(display_);
  XSetInputFocus(display, window.id, RevertToParent, CurrentTime);
  XSync(display, False);
}

void X11Session::key(const std::string& keysym) {
  Display* display = as_display(display_);
  // Modifiers first, held down around the key.
  std::vector<KeyCode> held;
  std::string name = keysym;
  // Peels off one modifier a turn: "ctrl+shift+Tab" holds Control_L, then Shift_L, and leaves
  // "Tab" as the key. A '+' at the very end is not taken as a separator.
  for (auto plus = name.find('+'); plus != std::string::npos && plus + 1 < name.size(); plus = name.find('+')) {
    const std::string modifier = name.substr(0, plus);
    name = name.substr(plus + 1);
    const char* sym = modifier == "ctrl" ? "Control_L" : modifier == "shift" ? "Shift_L" : modifier.c_str();
    if (KeyCode code = XKeysymToKeycode(display, XStringToKeysym(sym))) held.push_back(code);
  }
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
  // Leaves before any modifier goes down, so an unknown key cannot leave Ctrl or Shift stuck.
  if (code == 0) return;
  for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  // Modifiers come up in the reverse order, after the key itself.
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XSync(display, False);
}

// Types at a steady pace and returns when each key was pressed. Times are counted from one start,
// so delays do not add up: with a gap of 80 ms the third character goes down at 160 ms and up at
// 200 ms. A character without a key is skipped and gets no entry, so the result can be shorter
// than the text.
std::vector<double> X11Session::type(const std::string& text, std::chrono::milliseconds gap) {
  Display* display = as_display(display_);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  std::vector<double> sent;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Keysyms are looked up by name. Letters and digits are their own names, but punctuation has
    // to be spelled out.
    const std::string name = c == '-' ? "minus" : c == '.' ? "period" : c == ' ' ? "space" : c == '/' ? "slash"
                             : c == '_' ? "underscore" : c == ':' ? "colon" : std::string(1, c);
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) continue;
    // A character on the key's second level (capitals, '_', ':') is typed with Shift held.
    const bool shifted =
        XkbKeycodeToKeysym(display, code, 0, 0) != sym && XkbKeycodeToKeysym(display, code, 0, 1) == sym;
    std::this_thread::sleep_until(start + gap * i);
    // Wall-clock milliseconds since the epoch, the scale Date.now() uses in a page, while the
    // pacing relies on the steady clock, which cannot jump.
    const auto epoch = std::chrono::system_clock::now().time_since_epoch();
    sent.push_back(std::chrono::duration<double, std::milli>(epoch).count());
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_until(start + gap * i + gap / 2);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
  }
  return sent;
}

// Makes a whole text reach the server in one burst: the key events are queued while the server is
// stopped and handled together once it resumes. The server passed in must be the one this session
// is connected to. Looking up Shift beforehand also makes Xlib load its keyboard map, which it
// could not fetch during the hold.
void X11Session::type_held(const std::string& text, PrivateXServer& server) {
  Display* display = as_display(display_);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  XSync(display, False);
  server.hold(true);
  for (const char c : text) {
    const std::string name = c == '-' ? "minus" : c == '.' ? "period" : c == ' ' ? "space" : std::string(1, c);
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) continue;
    const bool shifted =
        XkbKeycodeToKeysym(display, code, 0, 0) != sym && XkbKeycodeToKeysym(display, code, 0, 1) == sym;
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  }
  // Pushes the queued events out without waiting for an answer. An XSync here would wait for the
  // stopped server, and the line that resumes it would not be reached.
  XFlush(display);
  server.hold(false);
  XSync(display, False);
}

// Resizes the window to the whole screen unless it was already that large when it was found. The
// X11Window passed in keeps its old size, and the flush does not wait for the change, so look the
// window up again for the new one.
void X11Session::fill_screen(const X11Window& window) {
  Display* display = as_display(display_);
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  if (window.width >= root.width && window.height >= root.height) return;
  XMoveResizeWindow(display, window.id, 0, 0, root.width, root.height);
  XFlush(display);
}

// Sends the message a window manager sends when its close button is used, so the program can save
// and shut down in its own way. With an empty event mask the server delivers it to the client that
// created the window.
void X11Session::request_close(const X11Window& window) {
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window.id, False, NoEventMask, &event);
  XFlush(display);
}

namespace {

bool still_shown(X11Session& x11, const X11Session::Popup& list) {
  const auto shown = x11.popups();
  return std::any_of(shown.begin(), shown.end(), [&](const X11Session::Popup& popup) { return popup.id == list.id; });
}

}  // namespace

// Clicks a row of an open list, counting from 0, after waiting for whichever is later: 1 s after
// the opening click or 600 ms after this call. Called 200 ms after the opening it waits until 1000
// ms, called at 700 ms until 1300 ms.
X11Session::Popup click_list_row(X11Session& x11, X11Session::Popup list, std::chrono::steady_clock::time_point opened,
                                 int row, int rows) {
  const auto shown = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(std::max(opened + std::chrono::seconds(1), shown + std::chrono::milliseconds(600)));
  list = x11.settled(list);
  // The click still goes ahead; the message is there to explain a pick that then changes nothing.
  if (!still_shown(x11, list)) std::fprintf(stderr, "the list had closed before its row %d was clicked\n", row);
  // Aims at the middle of the row, taking the rows as equally high: row 2 of 5 in a list 200 high
  // lies 200 * 2.5 / 5 = 100 below its top. rows must not be 0.
  x11.click(list.x + list.width / 2, list.y + int(list.height * (row + 0.5) / rows));
  return list;
}

// Serves the page's "pick" reports one after another and returns the first report of another kind,
// or nothing once next_report gives none.
std::optional<json> pick_as_the_page_asks(X11Session& x11, const X11Window& window,
                                          const std::function<std::optional<json>()>& next_report) {
  for (;;) {
    auto report = next_report();
    if (!report || report->value("phase", "") != "pick") return report;
    const auto [left, top] = x11.origin(window);
    // Taken before the click, or the new list would count as one that was already there.
    const auto before = x11.popups();
    x11.click(left + (*report)["x"].get<int>(), top + (*report)["y"].get<int>());
    const auto opened = std::chrono::steady_clock::now();
    auto list = x11.new_popup(before, std::chrono::seconds(10));
    if (!list) {  // the page finds nothing picked and says so
      std::fprintf(stderr, "%s: no list showed within 10 s of the click on it\n",
                   (*report)["selector"].get<std::string>().c_str());
      continue;
    }
    if ((*report)["mode"] == "mouse") {
      const int row = (*report)["row"].get<int>();
      const int rows = (*report)["rows"].get<int>();
      const auto clicked = click_list_row(x11, *list, opened, row, rows);
      // Said on the test's output, for a pick whose row did not become the value.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::fprintf(stderr, "%s: list of %d rows at %d,%d (%dx%d, first seen at %d,%d, %dx%d); row %d clicked; %s\n",
                   (*report)["selector"].get<std::string>().c_str(), rows, clicked.x, clicked.y, clicked.width,
                   clicked.height, list->x, list->y, list->width, list->height, row,
                   still_shown(x11, clicked) ? "the list was still open 300 ms later" : "the list closed");
    } else {
      // Picks by keyboard: the key moves to the row, and Return confirms it after a short pause.
      x11.key((*report)["key"].get<std::string>());
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      x11.key("Return");
    }
  }
}

// Enters text in a field and clicks a target straight afterwards, to test a click that closely
// follows typing.
void type_then_click(X11Session& x11, const X11Window& window, const json& report, PrivateXServer* server) {
  const auto [left, top] = x11.origin(window);
  const json& field = report["field"];
  const json& target = report["target"];
  // Selects what the field holds, so that the typing replaces it. A field reported as focused is
  // left as it is.
  if (!report.value("focused", false)) {
    x11.click(left + field["x"].get<int>(), top + field["y"].get<int>());
    x11.key("ctrl+a");
  }
  // The pointer waits over the target, so its press follows the last key at once.
  x11.move(left + target["x"].get<int>(), top + target["y"].get<int>());
  const std::chrono::milliseconds gap(report.value("gapMs", 80));
  // A list of keys takes precedence over text. key() itself holds each key for 40 ms, so a shorter
  // gap cannot be kept.
  if (report.contains("keys") && report["keys"].is_array()) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < report["keys"].size(); ++i) {
      std::this_thread::sleep_until(start + gap * static_cast<int>(i));
      x11.key(report["keys"][i].get<std::string>());
    }
  } else if (report.value("held", false) && server) {
    // The burst needs a server that can be stopped; without one the text is typed at the normal
    // pace.
    x11.type_held(report["text"].get<std::string>(), *server);
  } else {
    x11.type(report["text"].get<std::string>(), gap);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(report.value("pauseMs", 0)));
  // click() is not used here, because its 120 ms rest before the press would come between the last
  // key and the click.
  x11.press();
  x11.release();
}

}  // namespace strandel::testing
