// The keys the shell saw before each mouse press, as the page asks for them:
// the press asked about is found by lining the page's presses up with the
// shell's (the page's clock is the server's from an offset of its own), or
// by its epoch time when no other press lines up; the last keys before it
// are named by how long before it they went down and how many went down in
// that millisecond.

#include "app/page_input.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace strandel {
namespace {

// The server's clock at 1,000,000 ms is the epoch's 5,000,000 ms here; the
// page's clock reads the server's less 990,000 ms, and its epoch is 40 ms
// late, as WebKit's can be.
constexpr std::uint32_t kServerNow = 1'000'000;
constexpr double kEpochNow = 5'000'000;
double page(std::uint32_t server) { return server - 990'000.0; }
double epoch(std::uint32_t server) { return kEpochNow - (kServerNow - server) + 40; }

std::optional<KeysAhead> ahead(const KeysBeforePresses& log, std::vector<std::uint32_t> presses) {
  std::vector<double> on_page;
  for (auto at : presses) on_page.push_back(page(at));
  return log.keys_ahead(on_page, epoch(presses.back()), kEpochNow, kServerNow);
}

TEST(KeysBeforePresses, NamesTheLastKeysBeforeThePressAskedAbout) {
  KeysBeforePresses log;
  log.note_press(990'000);  // a click into the field, before any key
  log.note_key(990'100, 38);
  log.note_key(990'150, 39);
  // A busy server stamps the last keys alike; the view takes a key the page
  // left alone a second time.
  log.note_key(990'200, 40);
  log.note_key(990'200, 41);
  log.note_key(990'150, 39);
  log.note_key(990'200, 41);
  log.note_press(990'210);
  log.note_key(990'400, 42);
  log.note_press(990'500);
  log.note_press(990'560);  // a second press, noted before the page asked about the first

  const auto first = ahead(log, {990'000});
  EXPECT_FALSE(first.has_value()) << "no key came before the first press";
  const auto second = ahead(log, {990'000, 990'210});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->gap_ms, 10u);
  EXPECT_EQ(second->count, 2u);
  // The press asked about is the one whose presses before it line up, not
  // the latest.
  const auto third = ahead(log, {990'000, 990'210, 990'500});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->gap_ms, 100u);
  EXPECT_EQ(third->count, 1u);
  const auto fourth = ahead(log, {990'000, 990'210, 990'500, 990'560});
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(fourth->gap_ms, 160u);
}

TEST(KeysBeforePresses, APressAloneIsFoundByItsEpochTimeOrNotAtAll) {
  KeysBeforePresses log;
  log.note_key(990'100, 38);
  log.note_press(990'300);
  log.note_press(990'700);
  // Alone on the page: the nearest by the epoch clock.
  const auto alone = ahead(log, {990'300});
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->gap_ms, 200u);
  EXPECT_EQ(ahead(log, {990'700})->gap_ms, 600u);
  // A press the shell never saw (none noted near it) has no keys to wait for.
  EXPECT_FALSE(log.keys_ahead(std::vector<double>{page(999'000)}, epoch(999'000), kEpochNow, kServerNow).has_value());
  EXPECT_FALSE(log.keys_ahead(std::vector<double>{}, epoch(990'300), kEpochNow, kServerNow).has_value());
}

TEST(KeysBeforePresses, TheServerClockMayWrapBetweenAKeyAndItsPress) {
  KeysBeforePresses log;
  log.note_key(0xFFFF'FFF0u, 38);
  log.note_press(0x10u);
  const auto found = log.keys_ahead(std::vector<double>{500.0}, 7'000.0, 7'000.0 + 0x30, 0x40u);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->gap_ms, 0x20u);
}

}  // namespace
}  // namespace strandel
