#pragma once
// The coded error of every chunk read and decode step: a fixed upper-case
// code and an English sentence.

#include <string>

namespace strandel {

struct SurfaceDecodeError {
  const char* code = "";  // always a literal
  std::string message;
  bool operator==(const SurfaceDecodeError& other) const {
    return std::string_view(code) == other.code && message == other.message;
  }
};

// "<CODE>: <message>", the form a decode failure takes as one text for the page.
inline std::string transport_message(SurfaceDecodeError error) {
  return std::string(error.code) + ": " + std::move(error.message);
}

}  // namespace strandel
