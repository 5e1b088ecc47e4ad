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

inline constexpr const char* kWorldReadStopped = "World read stopped: a newer request or Stop replaced it.";

// A read of many chunks stopped while one was being decoded: the read
// answers kWorldReadStopped as a whole, never this chunk's error.
inline SurfaceDecodeError read_stopped_error() { return {"READ_STOPPED", kWorldReadStopped}; }

// "<CODE>: <message>", the form a decode failure takes as one text for the page.
inline std::string transport_message(SurfaceDecodeError error) {
  return std::string(error.code) + ": " + std::move(error.message);
}

}  // namespace strandel
