/*
 * Renders errno values and error codes as message text, with or without the number; the
 * std::error_code overloads hand errno-like codes to the int overloads and leave others to their
 * own category.
 */
#include "platform/system_error.hpp"

#include <cstring>

namespace strandel {

std::string system_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string system_error_text(std::error_code error) {
  // On POSIX both categories hold errno values; another category's number would mean something
  // else to strerror.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return system_error_text(error.value());
  }
  return error.message();
}

std::string system_error_words(int errno_value) { return std::strerror(errno_value); }

std::string system_error_words(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return system_error_words(error.value());
  }
  return error.message();
}

}  // namespace strandel
