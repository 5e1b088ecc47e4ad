#pragma once

#include <string>

namespace strandel::testing {

// The failure text of an expected result, or empty on success.
template <class E>
std::string message(const E& result) {
  return result ? std::string() : result.error();
}

}  // namespace strandel::testing
