/*
 * Drives the real program from a C++ test and listens to a test module that runs inside its page.
 * page_test_script wraps a test's JavaScript in helpers and a try block, and ends by sending a
 * report; read_page_report takes such reports off the program's output, one matching line a call.
 * reports_around_restart strings these steps together: read a report, run the caller's step, kill
 * the web processes, read the next report. What the calls share is the output of the ChildProcess,
 * where a line once read is gone, so they must follow the order in which the page reports.
 */
#include "tests/support/page_program.hpp"

#include <signal.h>

#include <cstdio>

#include "tests/support/processes.hpp"

namespace strandel::testing {

// Answers the first matching line it meets and leaves later ones for the next call, so a module
// that sends interim reports needs one call for each. Lines passed over on the way are printed and
// cannot be read again. The prefix must stand at the very start of a line; an empty one would
// match any line.
std::optional<json> read_page_report(ChildProcess& program, std::string_view prefix, std::chrono::milliseconds timeout) {
  // Fixed once, so a program that prints many other lines cannot stretch the wait: each turn of
  // the loop gets just what is left. With a timeout of 1000 ms and a first line after 400, the
  // next read may take about 600.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a whole millisecond left counts as none. A timeout of
    // zero or below ends here before anything is read.
    if (left.count() <= 0) return std::nullopt;
    auto line = program.read_line(left);
    if (!line) {
      // Before the time is up, the program's output ended: say how it ended.
      if (std::chrono::steady_clock::now() < deadline) {
        // The output can close a little before the process is gone, so its end is awaited, but for
        // five seconds at most. That time comes on top of the caller's timeout.
        const auto status = program.wait(std::chrono::seconds(5));
        // A status of 137, for example, is 128 + 9: an end by SIGKILL.
        std::printf("program: its output ended before a report; %s\n",
                    status ? ("exit status " + std::to_string(*status) + " (128 + N: signal N)").c_str()
                           : "still running");
      }
      return std::nullopt;
    }
    // With the prefix "report " the cut is at 7, so the line report {"phase":"before"} parses as
    // {"phase":"before"}. What the parse throws is not caught here: a matching line with broken
    // JSON leaves as an exception, not as an empty answer.
    if (line->starts_with(prefix)) return json::parse(line->substr(prefix.size()));
    std::printf("program: %s\n", line->c_str());
  }
}

// The parts are joined as plain text, so their order and scope matter. Imports come first because
// import declarations may stand only at the top level of a module, and the body lands inside a try
// block. They share that level with the helpers: importing another wait, text or report is a
// syntax error. The try block catches what the body throws, but not a syntax error or a failed
// import: then nothing of the module runs, no report is sent, and read_page_report comes back
// empty.
std::string page_test_script(std::string_view imports, std::string_view body) {
  // Limits the helpers keep: until tries 2400 times, 25 ms apart, so it gives up after 60 s at the
  // earliest, and untilKept later still, as each try also asks the program. The reader's timeout
  // must be longer for that message to arrive. The check given to until must be synchronous, since
  // a promise counts as true. pressChunk aims at a chunk's middle: with centerX 0 and 16 pixels a
  // chunk, chunk 2 lies 2.5 * 16 = 40 pixels right of the canvas's centre.
  static constexpr std::string_view kHead = R"JS(
import { invoke } from '../modules/bridge.js';
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// After the page's next `frames` frames: what a layout, a resize observer or
// a scroll set in motion has happened, however late a busy machine draws.
const painted = async (frames = 2) => { for (let i = 0; i < frames; i++) await new Promise(requestAnimationFrame); };
async function until(check, what) {
  for (let i = 0; i < 2400; i++) {
    if (check()) return;
    await wait(25);
  }
  throw new Error(`timed out waiting for ${what}`);
}
// Until the record the program keeps of the page passes `check`: what a
// page loaded again after its web process died reads back.
async function untilKept(check, what) {
  for (let i = 0; i < 2400; i++) {
    if (check((await invoke('load_page_state')) ?? {})) return;
    await wait(25);
  }
  throw new Error(`timed out waiting for ${what} in the page's record`);
}
// The record holds every one of these texts (typed values, as JSON writes them).
const keptTexts = (...texts) => (record) => texts.every((t) => JSON.stringify(record).includes(JSON.stringify(t)));
const $ = (selector) => document.querySelector(selector);
const text = (selector) => $(selector)?.textContent.trim() ?? null;
const statusText = () => $('#status-text').textContent;
// A field typed into or a drop-down picked as the user does: the value set,
// then the event the page listens for.
const typeInto = (selector, value) => {
  const input = $(selector);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const chooseIn = (selector, value) => {
  const select = $(selector);
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
};
// A failure shown with its next step (the element `${selector}-next`): the two apart, and
// the program's own text (`${selector}-detail`) where the message is in the page's words.
const failureOf = (selector) => ({ message: $(selector)?.firstChild?.textContent.trim() ?? null, next: text(`${selector}-next`),
  ...($(`${selector}-detail`) ? { detail: text(`${selector}-detail`) } : {}) });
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
// Resizes the program's window and lets the page settle at the new size.
async function resizeWindow(width, height) {
  await invoke('test_seam_resize_window', { width, height });
  await until(() => Math.abs(innerWidth - width) < 2 && Math.abs(innerHeight - height) < 2, `the window at ${width} x ${height}`);
  await wait(800);
}
// Resizes the program's window and saves it as a PNG file at `path`.
async function screenshot(path, width, height) {
  await resizeWindow(width, height);
  await invoke('test_seam_screenshot', { path });
}
// Resizes the program's window, scrolls `selector` to the top of the panel
// that scrolls it (only that one: scrollIntoView would move the whole page)
// and saves the window as a PNG file at `path`: a card as a user sees it at
// that size.
async function screenshotOf(selector, path, width, height) {
  await resizeWindow(width, height);
  const element = $(selector);
  for (let box = element?.parentElement; box; box = box.parentElement) {
    if (!['auto', 'scroll'].includes(getComputedStyle(box).overflowY)) continue;
    box.scrollTop += element.getBoundingClientRect().top - box.getBoundingClientRect().top - 40;
    break;
  }
  // The page draws the scrolled view in its next frames, and the web
  // process puts it into the window a while after them.
  await painted();
  await wait(1000);
  await invoke('test_seam_screenshot', { path });
}
// What keeps part of `element` from sight: each box around it that clips it
// (by id or class), 'window', or 'covered' when something else is drawn over
// one of its corners. Empty when all of it shows.
function cutBy(element) {
  const rect = element.getBoundingClientRect();
  const cut = [];
  const within = (view, name) => {
    if (rect.top < view.top - 0.5 || rect.bottom > view.bottom + 0.5 || rect.left < view.left - 0.5
        || rect.right > view.right + 0.5) cut.push(name);
  };
  for (let box = element.parentElement; box && box !== document.documentElement; box = box.parentElement) {
    if (getComputedStyle(box).overflowY === 'visible') continue;
    const outer = box.getBoundingClientRect();
    const top = outer.top + box.clientTop;
    const left = outer.left + box.clientLeft;
    within({ top, left, bottom: top + box.clientHeight, right: left + box.clientWidth }, box.id || box.className);
  }
  within({ top: 0, left: 0, bottom: innerHeight, right: innerWidth }, 'window');
  for (const [x, y] of [[rect.left + 2, rect.top + 2], [rect.right - 2, rect.top + 2], [rect.left + 2, rect.bottom - 2],
    [rect.right - 2, rect.bottom - 2]]) {
    if (!element.contains(document.elementFromPoint(x, y))) cut.push('covered');
  }
  return cut;
}
// Text under `root` that a person would find broken: a button whose label
// takes more than one line, or a word split over two lines. Paths, ids and
// hashes (code, .path and the like) may break anywhere and are not looked at.
function brokenText(root = document.body) {
  const broken = [];
  const lineTops = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].map((r) => r.top);
  };
  for (const button of root.querySelectorAll('button')) {
    if (!button.getClientRects().length || button.closest('.picker')) continue;
    const tops = [...button.querySelectorAll('*'), button].flatMap((el) => [...el.childNodes])
      .filter((n) => n.nodeType === Node.TEXT_NODE && n.data.trim()).flatMap(lineTops).sort((a, b) => a - b);
    if (tops.length && tops[tops.length - 1] - tops[0] > 6) broken.push(`button: ${button.textContent.trim()}`);
  }
  // Where a broken word is, for the one who reads the failure.
  const where = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).trim().split(/\s+/).join('.')}` : ''}`
    + (el.parentElement && el.parentElement !== root ? ` < ${el.parentElement.id ? `#${el.parentElement.id}` : el.parentElement.tagName.toLowerCase()}` : '');
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest('code, .path, pre, textarea, .code-block, .record-id, .id-list, script, style')) continue;
    if (!parent.getClientRects().length) continue;
    for (const word of node.data.matchAll(/[^\s\-\/\u2013\u2014]+/g)) {
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      // A word just after a line break also gets an empty box at the end of the line before.
      const tops = [...range.getClientRects()].filter((r) => r.width > 0.5).map((r) => r.top);
      if (tops.length > 1 && Math.max(...tops) - Math.min(...tops) > 6) broken.push(`word: ${word[0]} in ${where(parent)}`);
    }
  }
  return broken;
}
// How the disabled control `control` says why: its title, and the text of
// its reason line `line` once scrolled to, with `sight` 'seen' when a person
// sees the line whole (else 'hidden', or what cuts it as cutBy says).
async function disabledReason(control, line) {
  const c = $(control);
  const l = $(line);
  if (l && !l.hidden) l.scrollIntoView({ block: 'nearest' });
  await painted(1);
  const r = l?.getBoundingClientRect();
  const cut = !l || l.hidden || !r.width || !r.height ? ['hidden'] : cutBy(l);
  const sight = cut.length ? cut.join(', ') : 'seen';
  return { disabled: c?.disabled ?? null, title: c?.getAttribute('title') ?? null, line: l?.textContent.trim() ?? null, sight };
}
// Hands each shown drop-down that `selectors` names to the test, which picks
// another row of its list with the real mouse, then once more with the keys
// (the list opened with a click, Down or Up, Enter: pick_as_the_page_asks),
// while `redraw`, when given, makes the area draw itself every 200 ms. Each
// pick answers the row wanted and the value it left, whether the drop-down
// is still the same element, and which drop-downs were made anew meanwhile
// (taken out of the page with what held them while one like each came back),
// and the events the drop-down heard meanwhile.
async function pickFromDropDowns(selectors, redraw = null) {
  const picks = [];
  for (const selector of selectors) {
    for (const mode of ['mouse', 'keys']) {
      // A drop-down waits, disabled, while its area works.
      for (let i = 0; i < 200 && $(selector)?.disabled; i++) await wait(50);
      const select = $(selector);
      if (!select || select.disabled || !select.getClientRects().length) {
        picks.push({ selector, mode, missing: select ? 'disabled or hidden' : 'not on the page' });
        continue;
      }
      const options = [...select.options];
      const from = select.selectedIndex;
      const usable = (i) => i >= 0 && i < options.length && i !== from && !options[i].disabled;
      let row = -1;
      let key = null;
      if (mode === 'keys') {
        [row, key] = usable(from + 1) ? [from + 1, 'Down'] : usable(from - 1) ? [from - 1, 'Up'] : [-1, null];
      } else {
        row = options.findIndex((o, i) => usable(i) && i > from);
        if (row < 0) row = options.findIndex((o, i) => usable(i));
      }
      if (row < 0) {
        picks.push({ selector, mode, missing: 'no other row' });
        continue;
      }
      // The area draws itself a while first, so the list is where it stays.
      const timer = redraw ? setInterval(redraw, 200) : null;
      await wait(redraw ? 500 : 0);
      select.scrollIntoView({ block: 'center' });
      await wait(300);
      const box = select.getBoundingClientRect();
      // Drop-downs taken out of the page: made anew if one like it is back.
      const removed = [];
      const watch = new MutationObserver((records) => {
        for (const r of records) {
          for (const node of r.removedNodes) {
            if (node.nodeType === Node.ELEMENT_NODE) removed.push(...(node.matches('select') ? [node] : node.querySelectorAll('select')));
          }
        }
      });
      watch.observe(document.body, { subtree: true, childList: true });
      const wanted = options[row].value;
      // What the drop-down heard meanwhile (ms after the ask, event, value),
      // so a pick that went wrong says whether the row ever came.
      const heard = [];
      const asked = performance.now();
      const hear = (event) => heard.push(`${Math.round(performance.now() - asked)} ${event.type} ${select.value}`);
      const kinds = ['mousedown', 'mouseup', 'input', 'change', 'focus', 'blur'];
      for (const kind of kinds) select.addEventListener(kind, hear);
      await invoke('test_seam_report', { report: { phase: 'pick', selector, mode, key, row, rows: options.length,
        x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) } });
      const start = performance.now();
      while (select.value !== wanted && performance.now() - start < 15000) await wait(50);
      await wait(800);
      clearInterval(timer);
      watch.disconnect();
      for (const kind of kinds) select.removeEventListener(kind, hear);
      const sign = (s) => s.id || [s.className, s.dataset.key, s.dataset.flag, s.getAttribute('aria-label')].join('|');
      const present = new Set([...document.querySelectorAll('select')].map(sign));
      const replaced = [...new Set(removed.filter((s) => !s.isConnected && present.has(sign(s))).map(sign))];
      picks.push({ selector, mode, wanted, value: select.value, same: $(selector) === select, replaced, heard });
    }
  }
  return picks;
}
// Has the test type `text` into `field` with real keys, as a quick typist
// does, one key each `gapMs`, and press `target` with the mouse right after
// the last key, or `pauseMs` after it (type_then_click in
// tests/app/x11_window.hpp): the field is clicked and its text selected and
// replaced. With `keys` (X's names of keys, such as 'Down') the field is
// given the focus here and those keys are pressed instead. From the
// `busyFrom`th key that lands in the field the page is busy for `busyMs`,
// so the last keys and the press come meanwhile and the press is made
// before keys still on their way; with `busyFrom` 0 the page is busy from
// before the first key (the click into the field and the first key are
// taken only after the press); `busyPerKeyMs` keeps the page busy that long
// at every key, so the keys trickle in after the press; with `held` the
// test types the whole text with the X server held, so the server stamps
// every key with one millisecond. Answers once the
// press came, the click that ends it was dispatched (on a busy machine the
// page takes the release well after the press, and a button acts only then)
// and, unless `keys`, the field holds the text; or 10 s after the press.
// Throws, naming the presses and keys the page saw and where, when no press
// reaches the target within a minute.
async function typeThenClick(field, target, text, { gapMs = 80, busyMs = 1500, pauseMs = 0, busyFrom = 3,
  busyPerKeyMs = 0, keys = null, held = false } = {}) {
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  const inSight = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
  };
  const spin = (ms) => {
    const end = performance.now() + ms;
    while (performance.now() < end);
  };
  field.scrollIntoView({ block: 'center' });
  if (!inSight(target)) target.scrollIntoView({ block: 'nearest' });
  await wait(300);
  if (!inSight(field) || !inSight(target)) throw new Error(`${field.id} and ${target.id} are not in sight together`);
  // Focused as a user's earlier click leaves it: WebKit scrolls a field
  // focused by script into the middle at the next frame, after the aim.
  if (keys) field.focus({ preventScroll: true });
  let pressedYet = false;
  const pressed = new Promise((resolve) => {
    const onPress = (event) => {
      if (!event.isTrusted || !target.contains(event.target)) return;
      removeEventListener('pointerdown', onPress, true);
      pressedYet = true;
      resolve();
    };
    addEventListener('pointerdown', onPress, true);
  });
  // The click that ends the press, wherever it goes: one the page drops is
  // seen here, before the page's own listeners.
  let onClick;
  const clicked = new Promise((resolve) => {
    onClick = (event) => {
      if (event.isTrusted && pressedYet) resolve();
    };
    addEventListener('click', onClick, true);
  });
  // What the page saw, for the message when the press never comes.
  const seen = [];
  const see = (event) => {
    if (!event.isTrusted) return;
    const on = event.target?.id ? `#${event.target.id}` : event.target?.tagName;
    seen.push(`${event.type} on ${on}${event.target?.disabled ? ' (disabled)' : ''}`);
  };
  const watched = ['pointerdown', 'pointerup', 'click', 'keydown', 'keyup'];
  for (const type of watched) addEventListener(type, see, true);
  let landed = 0;
  const busy = () => {
    landed += 1;
    if (busyPerKeyMs) spin(busyPerKeyMs);
    if (busyFrom && landed === busyFrom) setTimeout(() => spin(busyMs), 0);
  };
  field.addEventListener('input', busy);
  const aim = centre(target);
  await invoke('test_seam_report', { report: { phase: 'type', text, keys, gapMs, pauseMs, held, field: centre(field),
    target: aim, focused: Boolean(keys) } });
  // The test acts as soon as it reads the report, before this answer can
  // reach the page: busy now, every key it sends comes meanwhile.
  if (busyFrom === 0) spin(busyMs);
  await Promise.race([pressed, wait(60000)]);
  field.removeEventListener('input', busy);
  for (const type of watched) removeEventListener(type, see, true);
  if (!pressedYet) {
    removeEventListener('click', onClick, true);
    const now = centre(target);
    const under = document.elementFromPoint(aim.x, aim.y);
    throw new Error(`the press never came to #${target.id} at ${aim.x}, ${aim.y} (now at ${now.x}, ${now.y}, `
      + `${under?.id ? `#${under.id}` : under?.tagName} there); the page saw ${seen.join(', ') || 'nothing'}`);
  }
  const end = performance.now() + 10000;
  await Promise.race([clicked, wait(10000)]);
  removeEventListener('click', onClick, true);
  if (!keys) while (field.value !== text && performance.now() < end) await wait(50);
}
const report = {};
try {
)JS";
  // Reached whether the body finished or threw, so the last report holds what the body had filled
  // in so far and, after a throw, error as well; report is declared ahead of the try block for
  // this. pickFromDropDowns and typeThenClick send reports of their own earlier through the same
  // call, with phase pick or type: a test using them has to act on those and read on until the
  // final one.
  static constexpr std::string_view kTail = R"JS(
} catch (error) {
  report.error = `${error}\n${error?.stack ?? ""}`;
}
await invoke('test_seam_report', { report });
)JS";
  // Head and tail both begin with a line break, so imports without one at their end do not run
  // into the first helper line, and a body that ends in a line comment does not swallow the brace
  // closing the try block.
  return std::string(imports) + std::string(kHead) + std::string(body) + std::string(kTail);
}

// Signals each web process found for the program's pid, without working out which of them holds
// the page. It does not wait for them to go or for the page to return; reading the next report
// does that.
bool kill_web_processes(const ChildProcess& program) {
  const auto web = web_processes_of(program.pid());
  // SIGKILL cannot be caught, so a web process gets no chance to save or tidy up, which is what
  // makes this like a crash. The answer of kill is not looked at, so the result tells that
  // processes were found, not that signals arrived.
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  return !web.empty();
}

// What goes wrong with the page comes back as text in failure, so a test looks at that first. The
// timeout is given to each of the two reads, so the whole may take twice as long, plus the time
// meanwhile needs. The module must send nothing between its first report and the kill: that line
// would wait in the output and be taken for the report of the page loaded anew.
ReportsAroundRestart reports_around_restart(ChildProcess& program, std::string_view prefix,
                                            std::chrono::milliseconds timeout,
                                            const std::function<void()>& meanwhile) {
  ReportsAroundRestart out;
  auto before = read_page_report(program, prefix, timeout);
  // error is looked at ahead of phase, since a module that threw may have set no phase, and its
  // own message says more than a wrong phase would. A report without a phase reads as an empty
  // string here and is refused too.
  if (!before) out.failure = "the page never reported";
  else if (before->contains("error")) out.failure = "before: " + (*before)["error"].dump();
  else if (before->value("phase", "") != "before") out.failure = "the first report is not phase before: " + before->dump();
  // Leaving now keeps meanwhile from running, and the web processes from being killed, for a page
  // that is not at the agreed point.
  if (!out.failure.empty()) return out;
  // Runs before the kill, so what it changes is in place when the page is loaded anew. An empty
  // function, the default, is skipped, as calling one would throw.
  if (meanwhile) meanwhile();
  if (!kill_web_processes(program)) out.failure = "no web process found";
  // With nothing killed there is no reload to wait for, and the second read could use up its whole
  // timeout.
  if (!out.failure.empty()) return out;
  // Stored only once the kill has found a process: after a failure up to here before is still
  // unset, while a failure of the second read leaves it filled for the test to look at.
  out.before = *before;
  // The timeout starts afresh and has to cover loading the page again as well as the module's
  // work. Other lines the program prints meanwhile are echoed and skipped.
  auto after = read_page_report(program, prefix, timeout);
  // Unlike the first report, this one's phase is not looked at: telling the two runs apart is up
  // to the module, for example by the record that untilKept reads, and to the caller.
  if (!after) out.failure = "the page never came back";
  else if (after->contains("error")) out.failure = "after: " + (*after)["error"].dump();
  else out.after = *after;
  return out;
}

}  // namespace strandel::testing
