// Control requests as a peer might send them: every input is answered with
// an envelope that serialises, and nothing reaches the page unless it passed
// the checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/control_relay.hpp"
#include "platform/control_socket.hpp"

namespace {
constexpr std::string_view kSession = "qrn-1-0123456789ab";
constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  strandel::json envelope = strandel::handle_message(bytes, kSession, kNonce, [](const strandel::AttachedControlRequest& r) {
    if (!strandel::is_attached_control_command(r.command) || r.nonce != kNonce) std::abort();
    return strandel::json(r.command);
  });
  if (!strandel::is_response_envelope(envelope)) std::abort();
  (void)strandel::dump_envelope(envelope);
  return 0;
}
