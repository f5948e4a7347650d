#pragma once
// What the scripted remote-support partner needs of the stream that carries
// its remote-support commands (the device's stream 14 and back): send one
// command, and take the next one the device sent, waiting at most `timeout`.
// A pipe to the device's socket plays it in the session tests; a meeting
// participant's data stream does on the network.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/commands/BCommand.h"

namespace oxtest::peers {

class RsStreamTransport {
 public:
  virtual ~RsStreamTransport() = default;

  // False when the command could not be handed on.
  virtual bool Send(const oxhelper::BCommand& command) = 0;
  // The device's next command, or none when nothing came within `timeout`.
  virtual std::optional<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) = 0;
  // The type of the device's stream that the command Receive returned last
  // came on; none when the transport cannot tell.
  virtual std::optional<std::int32_t> LastStreamType() const { return std::nullopt; }
};

}  // namespace oxtest::peers
