#include "tests/support/page_program.hpp"

#include <cstdio>

namespace strandel::testing {

std::optional<json> read_page_report(ChildProcess& program, std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = program.read_line(left);
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return json::parse(line->substr(prefix.size()));
    std::printf("program: %s\n", line->c_str());
  }
}

std::string page_test_script(std::string_view imports, std::string_view body) {
  static constexpr std::string_view kHead = R"JS(
import { invoke } from '../modules/bridge.js';
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check, what) {
  for (let i = 0; i < 2400; i++) {
    if (check()) return;
    await wait(25);
  }
  throw new Error(`timed out waiting for ${what}`);
}
const $ = (selector) => document.querySelector(selector);
const text = (selector) => $(selector)?.textContent.trim() ?? null;
const statusText = () => $('#status-text').textContent;
// A failure shown with its next step (the element `${selector}-next`): the two apart.
const failureOf = (selector) => ({ message: $(selector)?.firstChild?.textContent.trim() ?? null, next: text(`${selector}-next`) });
// A click at a point of the window as the mouse gives it: press, release and
// click on whatever is drawn there; answers that element.
function clickAt(x, y) {
  const el = document.elementFromPoint(x, y);
  const at = { bubbles: true, cancelable: true, button: 0, pointerId: 1, clientX: x, clientY: y };
  el.dispatchEvent(new PointerEvent('pointerdown', at));
  el.dispatchEvent(new PointerEvent('pointerup', at));
  el.dispatchEvent(new MouseEvent('click', at));
  return el;
}
// Presses and releases the pointer over the middle of chunk (x, z) of a
// chunk map drawn on `canvas` with `view` ({ centerX, centerZ, pixelsPerChunk }).
function pressChunk(canvas, view, x, z) {
  const rect = canvas.getBoundingClientRect();
  const at = { bubbles: true, button: 0, pointerId: 1,
    clientX: rect.left + rect.width / 2 + (x + 0.5 - view.centerX) * view.pixelsPerChunk,
    clientY: rect.top + rect.height / 2 + (z + 0.5 - view.centerZ) * view.pixelsPerChunk };
  canvas.dispatchEvent(new PointerEvent('pointerdown', at));
  canvas.dispatchEvent(new PointerEvent('pointerup', at));
}
// Resizes the program's window and waits until the page has that size.
async function resizeTo(width, height) {
  await invoke('test_seam_resize_window', { width, height });
  await until(() => Math.abs(innerWidth - width) < 2 && Math.abs(innerHeight - height) < 2, `the window at ${width} x ${height}`);
}
// Resizes the program's window and saves it as a PNG file at `path`.
async function screenshot(path, width, height) {
  await resizeTo(width, height);
  await wait(800);
  await invoke('test_seam_screenshot', { path });
}
// How the disabled control `control` says why: its title, and the text of
// its reason line `line` once scrolled to, with `sight` 'seen' when a person
// sees the line whole (else 'hidden', 'outside the window', 'covered' or 'cut').
async function disabledReason(control, line) {
  const c = $(control);
  const l = $(line);
  if (l && !l.hidden) l.scrollIntoView({ block: 'nearest' });
  await new Promise(requestAnimationFrame);
  const r = l?.getBoundingClientRect();
  let sight = 'seen';
  if (!l || l.hidden || !r.width || !r.height) sight = 'hidden';
  else if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) sight = 'outside the window';
  else if (!l.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))) sight = 'covered';
  else if (l.scrollWidth > l.clientWidth + 1 || l.scrollHeight > l.clientHeight + 1) sight = 'cut';
  return { disabled: c?.disabled ?? null, title: c?.getAttribute('title') ?? null, line: l?.textContent.trim() ?? null, sight };
}
const report = {};
try {
)JS";
  static constexpr std::string_view kTail = R"JS(
} catch (error) {
  report.error = `${error}\n${error?.stack ?? ""}`;
}
await invoke('test_seam_report', { report });
)JS";
  return std::string(imports) + std::string(kHead) + std::string(body) + std::string(kTail);
}

}  // namespace strandel::testing
