#pragma once
// The error text of a result, empty on success (GCC 12 has no error_or).

#include <expected>
#include <string>

namespace strandel::testing {

template <class T>
std::string error_text(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace strandel::testing
