#pragma once
// Application handles for tests of commands that talk to the page.

#include <functional>
#include <string>

#include "dispatch/app_handle.hpp"

namespace strandel::testing {

// A handle whose only facility is event emission, through emit.
inline AppHandle emitting_app(std::function<void(const std::string&, const json&)> emit) {
  AppHandle app;
  app.emit = std::move(emit);
  return app;
}

}  // namespace strandel::testing
