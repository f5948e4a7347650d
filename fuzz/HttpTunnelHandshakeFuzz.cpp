// Feeds the first answer of a tunnel din, cut into pieces by the input, to
// the client's handshake reader in plain or fast mode. Traps when the steps
// break the handshake's order: more than one of connected, probe and abort
// probe; an echo verdict without a probe or abort probe before it; more than
// one verdict after a failure; any step after a wrong answer; a session id
// of 0 accepted; a kept answer text over 1 KiB; and on every crash or read
// out of bounds.
//
// Input: one byte of options (bit 0: fast mode), then pieces, each a length
// byte and up to that many bytes.
#include "fuzz/FuzzSupport.h"
#include "transport/connection/HttpTunnelHandshake.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxfuzz::http_tunnel_handshake_fuzz {
namespace {

using Step = oxasiolib::HttpTunnelHandshake::Step;

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const bool fast = (data[0] & 1) != 0;
  oxasiolib::HttpTunnelHandshake handshake(fast);
  int starts = 0;
  int verdicts = 0;
  bool ended = false;
  for (std::size_t at = 1; at < size;) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    // Each piece in a buffer of its own, so that a read past it is caught.
    const std::vector<std::uint8_t> piece(data + at + 1, data + at + 1 + length);
    at += 1 + length;
    const std::vector<Step> steps = handshake.Feed(piece.data(), piece.size());
    for (const Step step : steps) {
      Check(!ended);
      switch (step) {
        case Step::WrongData:
        case Step::BadSessionId:
          Check(starts == 0);
          ended = true;
          break;
        case Step::Connected:
          Check(!fast);
          ++starts;
          break;
        case Step::SendProbe:
        case Step::SendAbortProbe:
          Check(fast);
          ++starts;
          break;
        case Step::FastEstablished:
          Check(starts == 1 && verdicts == 0);
          ++verdicts;
          break;
        case Step::FastFailed:
          Check(starts == 1 && verdicts <= 1);
          ++verdicts;
          break;
      }
      Check(starts <= 1);
    }
    if (starts == 1) Check(handshake.GetSessionId() != 0);
    Check(handshake.GetAnswerText().size() <= oxasiolib::HttpTunnelHandshake::kMaxAnswerText);
  }
}

}  // namespace
}  // namespace oxfuzz::http_tunnel_handshake_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  oxfuzz::http_tunnel_handshake_fuzz::Run(data, size);
  return 0;
}
