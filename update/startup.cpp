/*
 * Recovers the update options this process was started with and answers the waiting updater by
 * writing a confirmation file. The options are read afresh from the kernel on each confirmation,
 * so main need not pass them along. The file is written after both session and version match.
 */
#include <algorithm>
#include <vector>

#include "common/identity.hpp"
#include "platform/files.hpp"
#include "update/security.hpp"
#include "update/service.hpp"

namespace strandel {

std::optional<StartupArguments> startup_arguments(std::span<const std::string> args) {
  auto value_of = [&](std::string_view option) -> std::optional<std::string> {
    auto it = std::find(args.begin(), args.end(), option);
    // The first occurrence of an option counts, and an option that is the last argument has no
    // value. Testing for the end first keeps std::next within the span.
    if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
    return *std::next(it);
  };
  auto session = value_of("--update-session");
  auto version = value_of("--update-version");
  auto confirmation = value_of("--update-confirmation");
  if (!session || !version || !confirmation) return std::nullopt;
  return StartupArguments{*session, *version, *confirmation};
}

std::optional<StartupArguments> startup_arguments() {
  // The kernel's copy of the arguments, as given: NUL after each one.
  auto cmdline = read_file_bytes("/proc/self/cmdline", 1u << 20);
  if (!cmdline) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    // "app\0--x\0" gives "app" and "--x". An empty argument is kept as an empty string, so the
    // pairing of options and values does not shift.
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return startup_arguments(args);
}

std::expected<void, std::string> confirm_update_startup(std::string_view session_id) {
  auto started = startup_arguments();
  if (!started) return std::unexpected(std::string("QRN was not started by an update transaction"));
  // The caller's session must be the one on the command line, and the version asked for must be
  // the one built in, so a wrongly installed program does not confirm.
  if (started->session_id != session_id || started->target_version != identity::kVersion)
    return std::unexpected(std::string("Update startup identity does not match this QRN build"));
  return write_new_file(started->confirmation_path, started->session_id + ":" + started->target_version);
}

}  // namespace strandel
