#pragma once
// Where the sample-writing program puts the files the page's decoder tests
// read: the folder the environment variable names. The program only runs as
// those tests' fixture, so a missing folder is a fault.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace strandel::testing {

inline std::filesystem::path sample_dir(const char* variable) {
  const char* dir = std::getenv(variable);
  if (!dir || !*dir) throw std::runtime_error(std::string(variable) + " names no folder");
  return std::filesystem::path(dir);
}

}  // namespace strandel::testing
