// The page's record of itself, kept in the program across a reload of the
// page: what was saved is read back, anything but a small object is refused
// and leaves the last record as it was.

#include "app/page_state.hpp"

#include <gtest/gtest.h>

namespace strandel {
namespace {

TEST(PageState, KeepsTheLastObjectAndRefusesOthers) {
  PageStateSlot slot;
  EXPECT_TRUE(slot.load().is_null());
  ASSERT_TRUE(slot.save(json{{"area", "worlds"}, {"worlds", {{"worldRoot", "/w"}}}}).has_value());
  EXPECT_EQ(slot.load()["worlds"]["worldRoot"], "/w");

  EXPECT_EQ(slot.save(json::array()).error(), "The page state must be a JSON object.");
  EXPECT_EQ(slot.save(json{{"note", std::string(kMaxPageStateBytes, 'x')}}).error(),
            "The page state is larger than 65536 bytes.");
  EXPECT_EQ(slot.load()["area"], "worlds");
}

}  // namespace
}  // namespace strandel
