#pragma once
// For tests that start the real program with a test module: the report line
// the page writes (program_env in app_env.hpp gives its folders).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

// Reads the program's output until a line that begins with prefix and
// answers the JSON after it; other lines are echoed. Nothing when the output
// ends or the timeout passes first.
std::optional<json> read_page_report(ChildProcess& program, std::string_view prefix, std::chrono::milliseconds timeout);

// A test module for the page: its `imports` (from '../modules/...'), then
// `body` after helpers it may use (invoke, wait(ms), until(check, what),
// untilKept(check, what), until the program's record of the page passes
// check, and keptTexts(...texts), such a check that it holds those texts,
// $(selector), text(selector), statusText(), clickAt(x, y),
// resizeWindow(width, height), screenshot(path, width, height), which
// resizes the window and saves it as a PNG file, screenshotOf(selector,
// path, width, height), the same with an element scrolled to the top of the
// view, cutBy(element), what keeps
// part of an element from sight, brokenText(root), buttons whose label
// wraps and words split over two lines, and disabledReason(control, line),
// what a disabled control and its reason line say and whether the line is
// seen, and pickFromDropDowns(selectors, redraw), which has the test pick
// from each drop-down with the mouse and the keys, see
// pick_as_the_page_asks in tests/app/x11_window.hpp), and
// typeThenClick(field, target, text, { gapMs, busyMs, pauseMs, busyFrom,
// busyPerKeyMs, keys }), which has the test type the text (or press the
// keys) into the field with real keys, the page busy meanwhile, and press
// the target right after the last key, see type_then_click there). The body fills
// `report`; the module sends it, or the error that ended it, through
// test_seam_report.
std::string page_test_script(std::string_view imports, std::string_view body);

// Kills the web processes of `program` (WebKit may keep a spare one beside
// the page's), as a crash of WebKit's would: the program loads the page
// again, which runs its test module anew. False when none was found.
bool kill_web_processes(const ChildProcess& program);

// The page's reports around a death of its web process: the test module
// reports once with phase "before" and waits, `meanwhile` runs, its web
// processes are killed, and the page loaded anew reports again. `failure`
// says what went wrong instead (no report, an error in one, no web process
// to kill).
struct ReportsAroundRestart {
  json before;
  json after;
  std::string failure;
};
ReportsAroundRestart reports_around_restart(ChildProcess& program, std::string_view prefix,
                                            std::chrono::milliseconds timeout,
                                            const std::function<void()>& meanwhile = {});

}  // namespace strandel::testing
