/*
 * Keeps two mutex-guarded records the page reports, each replaced whole, so readers get a copy of
 * one complete value.
 */
#include "app/page_state.hpp"

namespace strandel {

std::expected<void, std::string> PageStateSlot::save(json state) {
  if (!state.is_object()) return std::unexpected(std::string("The page state must be a JSON object."));
  // Invalid UTF-8 is replaced rather than thrown on; a refused state leaves the earlier one
  // stored.
  const auto size = state.dump(-1, ' ', false, json::error_handler_t::replace).size();
  if (size > kMaxPageStateBytes) {
    return std::unexpected("The page state is larger than " + std::to_string(kMaxPageStateBytes) + " bytes.");
  }
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
  return {};
}

json PageStateSlot::load() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void UnsavedWork::set(std::vector<std::string> areas) {
  std::lock_guard lock(mutex_);
  areas_ = std::move(areas);
  asked_ = false;
}

std::optional<std::vector<std::string>> UnsavedWork::ask_before_closing() {
  std::lock_guard lock(mutex_);
  if (areas_.empty() || asked_) return std::nullopt;
  // Set under the same lock as the test, so of two simultaneous calls only one gets the areas.
  asked_ = true;
  return areas_;
}

}  // namespace strandel
