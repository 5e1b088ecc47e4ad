// Keys and presses on their way into the web view: a press goes on only once
// the page has taken every key handed before it, a key only once it has
// taken every press handed before it, and what comes after a waiting event
// waits behind it, so the page sees everything in the order it was made.

#include "app/page_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strandel {
namespace {

// Events named by what they are ("k1", "press", "release"); the view is the
// list of what went on, in order.
struct View {
  InputOrder<std::string> order;
  std::vector<std::string> seen;

  void arrive(InputKind kind, const std::string& name) {
    if (order.arrive(kind, [&] { return name; })) seen.push_back(name);
  }
  void key(const std::string& name) { arrive(InputKind::key, name); }
  void press(const std::string& name) { arrive(InputKind::press, name); }
  void other(const std::string& name) { arrive(InputKind::other, name); }
  void took(InputKind kind) {
    order.landed(kind, [&](std::string name) { seen.push_back(std::move(name)); });
  }
  void key_landed() { took(InputKind::key); }
  void press_landed() { took(InputKind::press); }
  void settle() {
    order.settle([&](std::string name) { seen.push_back(std::move(name)); });
  }
  void settle_presses() {
    order.settle_presses([&](std::string name) { seen.push_back(std::move(name)); });
  }
};

using Names = std::vector<std::string>;

TEST(InputOrder, APressWaitsForTheKeysBeforeItAndKeysForThePressBeforeThem) {
  View view;
  view.press("click into the field");  // nothing before it: at once
  view.other("release");
  view.key("k1");  // typed right after the click: waits until the page took it
  EXPECT_EQ(view.seen, (Names{"click into the field", "release"}));
  view.press_landed();
  view.key("k2");  // keys do not wait for keys
  view.key_landed();
  view.key("k3");
  view.press("press");
  view.other("release");
  view.key("k4");  // typed after the press: waits behind it
  EXPECT_EQ(view.seen, (Names{"click into the field", "release", "k1", "k2", "k3"}));
  EXPECT_TRUE(view.order.waiting());

  view.key_landed();  // k2
  EXPECT_EQ(view.seen.size(), 5u);
  view.key_landed();  // k3: the press and its release go on; k4 waits for the press
  EXPECT_EQ(view.seen.back(), "release");
  EXPECT_TRUE(view.order.waiting());
  view.press_landed();
  EXPECT_EQ(view.seen, (Names{"click into the field", "release", "k1", "k2", "k3", "press", "release", "k4"}));
  EXPECT_FALSE(view.order.waiting());
  EXPECT_EQ(view.order.handed(), 6u);
  EXPECT_EQ(view.order.landed(), 5u);
  EXPECT_TRUE(view.order.keys_since_press()) << "k4 went on after the press";

  // A second press waits for k4 alone, the first key handed after the first press.
  view.press("again");
  EXPECT_EQ(view.seen.back(), "k4");
  view.key_landed();
  EXPECT_EQ(view.seen.back(), "again");
  EXPECT_FALSE(view.order.keys_since_press());
  view.press_landed();
  view.key("k5");
  EXPECT_TRUE(view.order.keys_since_press());
  view.order.forget([](std::string) {});
  EXPECT_FALSE(view.order.keys_since_press()) << "a new page has had no keys";
}

TEST(InputOrder, KeysAndPressesInTurnGoOnOneKindAfterTheOther) {
  View view;
  view.key("a");
  view.press("p1");
  view.key("b");
  view.press("p2");
  view.key("c");
  view.key_landed();  // a: p1 goes on; b waits for it
  EXPECT_EQ(view.seen, (Names{"a", "p1"}));
  view.press_landed();  // p1: b goes on; p2 waits for b
  EXPECT_EQ(view.seen, (Names{"a", "p1", "b"}));
  view.key_landed();
  view.press_landed();
  EXPECT_EQ(view.seen, (Names{"a", "p1", "b", "p2", "c"}));
}

TEST(InputOrder, APageThatSaysMoreThanItWasHandedLetsNothingOvertake) {
  View view;
  for (int i = 0; i < 2; ++i) {
    view.key_landed();  // a key and a press the shell did not count
    view.press_landed();
  }
  view.key("a");
  view.press("p");
  EXPECT_EQ(view.seen, (Names{"a"})) << "the press overtook a key the page had not taken";
  view.key_landed();
  view.key("b");
  EXPECT_EQ(view.seen, (Names{"a", "p"})) << "a key overtook a press the page had not taken";
  view.press_landed();
  EXPECT_EQ(view.seen, (Names{"a", "p", "b"}));
}

TEST(InputOrder, OnlyAPressIsSettledAndANewOrGonePageStartsAfresh) {
  View view;
  view.key("a");
  view.key("b");
  view.press("p");
  view.other("release");
  view.key_landed();
  view.settle_presses();  // b is only slow: the press still waits for it
  EXPECT_EQ(view.seen, (Names{"a", "b"}));
  view.key_landed();
  EXPECT_EQ(view.seen, (Names{"a", "b", "p", "release"}));
  view.key("c");
  view.settle_presses();  // the press never reaches the page
  EXPECT_EQ(view.seen.back(), "c");

  view.press("r");
  view.key("k");
  view.settle();  // a new page: everything handed counts as landed, so r goes on
  EXPECT_EQ(view.seen, (Names{"a", "b", "p", "release", "c", "r"}));
  view.press_landed();
  EXPECT_EQ(view.seen.back(), "k");

  view.press("q");
  view.key("d");
  std::vector<std::string> dropped;
  view.order.forget([&](std::string name) { dropped.push_back(std::move(name)); });
  EXPECT_EQ(dropped, (Names{"q", "d"}));
  EXPECT_FALSE(view.order.waiting());
  view.press("on the new page");  // counting starts afresh
  EXPECT_EQ(view.seen.back(), "on the new page");
}

// A loaded X server stamps a burst of keys typed ahead of it with one
// millisecond: the same key typed ten times may carry ten equal stamps. Each
// one the window system delivers is typed now and counted, so a press after
// them waits for all of them; only a key passing through the view again
// outside that delivery (WebKit giving back one the page left alone) goes on
// uncounted.
TEST(InputOrder, KeysStampedAlikeAreEachCountedAndOnlyOneGivenBackGoesOnUncounted) {
  View view;
  KeyOrigins origins;
  const KeyStamp down{true, 699905, 19}, up{false, 699905, 19};
  int events[20];
  // What the shell does with a key event the view sees.
  auto sees = [&](const void* event, const KeyStamp& stamp, const std::string& name) {
    if (origins.typed_now(event, stamp)) view.key(name);
  };
  for (int i = 0; i < 20; ++i) {
    const KeyStamp& stamp = i % 2 == 0 ? down : up;
    origins.deliver(&events[i], stamp, [&] { sees(&events[i], stamp, "0"); });
  }
  EXPECT_EQ(view.order.handed(), 20u) << "a key stamped as one before it went on uncounted";
  // WebKit gives back the first key up the page left alone: a copy, outside
  // the window system's delivery.
  const int given_back = 0;
  sees(&given_back, up, "given back");
  EXPECT_EQ(view.order.handed(), 20u);
  // A click delivered meanwhile does not make a key given back a typed one.
  int click = 0;
  origins.deliver(&click, std::nullopt, [&] {
    sees(&given_back, up, "given back");
    view.press("click");
  });
  EXPECT_EQ(view.order.handed(), 20u);
  for (int i = 0; i < 19; ++i) view.key_landed();
  EXPECT_EQ(view.seen.back(), "0") << "the click overtook the last key";
  view.key_landed();
  EXPECT_EQ(view.seen.back(), "click");
  // GTK may hand the view an event of its own made from the delivered one:
  // the same stamp, so typed now.
  int delivered = 0, made_of_it = 0;
  const KeyStamp next{true, 700000, 20};
  origins.deliver(&delivered, next, [&] { EXPECT_TRUE(origins.typed_now(&made_of_it, next)); });
  EXPECT_FALSE(origins.typed_now(&delivered, next)) << "nothing is delivered now";
}

// A key the input method kept never reaches the page: it counts as taken.
TEST(InputOrder, AKeyTheInputMethodKeptCountsAsTaken) {
  View view;
  view.key("a");
  view.key("dead key");
  view.order.kept_by_input_method([&](std::string name) { view.seen.push_back(std::move(name)); });
  view.press("p");
  EXPECT_EQ(view.seen, (Names{"a", "dead key"})) << "the press overtook a";
  view.key_landed();
  EXPECT_EQ(view.seen.back(), "p");
}

}  // namespace
}  // namespace strandel
