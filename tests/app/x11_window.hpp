#pragma once
// What a window test needs of the X server, without X11's macros leaking
// into test code: find a program's window, close it as a window manager
// would, and use the mouse as a user does (XTest: the events come from the
// server like a real pointer's or keyboard's, grabs and pop-ups included).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace strandel::testing {

class ChildProcess;

// An X server of its own for a test that uses the mouse: the window tests
// share one server and their windows overlap, so a click could land on
// another test's window. Ends with the object.
class PrivateXServer {
 public:
  PrivateXServer(int width, int height);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  // Stops the server (`held`) or lets it go on: while held, what clients
  // send waits for it, and it takes all of it at once when let go.
  void hold(bool held);

 private:
  ChildProcess* server_ = nullptr;
  std::string display_;
};

struct X11Window {
  unsigned long id = 0;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0 when the window gives no minimum size
  int min_height = 0;
};

// Saves the whole screen as a PNG file; false when it could not.
bool save_screenshot(const std::string& file);

// Saves the whole screen to the file named by that environment variable when
// it is set: how a developer looks at the page a window test left behind.
void save_screenshot_if_asked(const char* variable = "STRANDEL_SCREENSHOT");

class X11Session {
 public:
  X11Session();  // opens $DISPLAY
  explicit X11Session(const std::string& display);
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;
  bool connected() const { return display_ != nullptr; }

  // The viewable top-level window of that process.
  std::optional<X11Window> find_window(pid_t pid, std::chrono::milliseconds timeout);

  // Moves the window to the top left corner and makes it as large as the
  // screen, as maximising it would.
  void fill_screen(const X11Window& window);

  // Sends WM_DELETE_WINDOW, what the close button of a window manager does.
  void request_close(const X11Window& window);

  // Closes the process's window and answers its exit status (nothing when
  // there was no window or it did not end in time). A window that stays,
  // its page asking about changes not saved, is closed again, which quits.
  std::optional<int> close_and_wait(ChildProcess& program);

  // Where the window's top-left corner lies on the screen.
  std::pair<int, int> origin(const X11Window& window);

  // The viewable pop-up windows (menus, drop-down lists; not tooltips) on
  // the screen now, with their screen position in x and y.
  struct Popup {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  std::vector<Popup> popups();

  // A pop-up that was not among `before`, once one shows and holds still
  // (nothing after the timeout).
  std::optional<Popup> new_popup(const std::vector<Popup>& before, std::chrono::milliseconds timeout);

  // Moves the pointer to a point of the screen and clicks the left button there.
  void click(int x, int y);
  // The same in parts: the pointer moved, the left button pressed or let go.
  void move(int x, int y);
  void press();
  void release();
  // Presses and lets go of a key, named as X names its keysym ("Down",
  // "Return", "a"), wherever the keyboard's focus or grab is; "ctrl+a" holds
  // Control (and "shift+" Shift) down around it.
  void key(const std::string& keysym);
  // Types `text` (letters, digits, '-', '_', '.', '/', ':' and spaces) one
  // key each `gap`, as a typist does: each key pressed at its time and let
  // go half a gap later, with Shift held around a capital. Answers when
  // each key went down, in the system clock's milliseconds since the epoch
  // (the page's performance.timeOrigin + performance.now() counts nearly
  // the same: WebKit's epoch is off by some tens of milliseconds).
  std::vector<double> type(const std::string& text, std::chrono::milliseconds gap);
  // Types `text` with `server` (the one this session talks to) held: every
  // key is sent before the server takes any, so it takes them together and
  // stamps them with one millisecond, as a loaded server stamps the keys of
  // a typist it fell behind.
  void type_held(const std::string& text, PrivateXServer& server);

  // Gives the window the keyboard, as a window manager does for the window
  // clicked into.
  void focus(const X11Window& window);

  // `popup` where it is once it has held still for a moment (as it was if
  // it went away).
  Popup settled(Popup popup);

 private:
  void* display_ = nullptr;
};

// Clicks the middle of row `row` (from 0) of the `rows` in the drop-down
// list `list`, which a press at `opened` opened and which showed just now,
// and answers the list as it was clicked. GTK takes a release within half a
// second of the press that opened a list as the end of that press, not as a
// pick, and a busy X server stamps the two closer than they were made, so
// the click waits a second from the press and 600 ms from the list showing
// (a busy page shows it late, stamped when it shows); it goes where the list
// is then, as the page may have drawn its rows again at another size.
X11Session::Popup click_list_row(X11Session& x11, X11Session::Popup list, std::chrono::steady_clock::time_point opened,
                                 int row, int rows);

// Picks from drop-down lists as the page asks (pickFromDropDowns of
// page_program.hpp): each report of phase "pick" names a drop-down by its
// place in `window` and the row to pick; it is opened with a click, and the
// row clicked with the mouse, or reached with Down or Up and taken with
// Enter. Answers the first other report `next_report` reads (nothing once
// it reads none).
std::optional<json> pick_as_the_page_asks(X11Session& x11, const X11Window& window,
                                          const std::function<std::optional<json>()>& next_report);

// Types as the page asks (typeThenClick of page_program.hpp): a report of
// phase "type" names a field and a target by their place in `window`, the
// text, or the keys by their X names, and the gap between keys in
// milliseconds (gapMs, 80 when not said). The field is clicked and its
// text selected (Ctrl+A) unless the page gave it the focus (focused), the
// pointer moved over the target, the text typed or the keys pressed, and
// the target pressed and let go right after the last key, or pauseMs after
// it. With `held` in the report the text is typed with `server` held
// (X11Session::type_held).
void type_then_click(X11Session& x11, const X11Window& window, const json& report,
                     PrivateXServer* server = nullptr);

}  // namespace strandel::testing
