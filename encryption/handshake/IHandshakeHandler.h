#pragma once
// The state machines of the secure channel's handshake, as the handshake
// driver uses them. A state machine never touches the network: every message
// it wants sent, and its outcome, go to the handler function of the call that
// led to them, and the driver feeds every received handshake command in.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/securenetwork/Context.h"
#include "encryption/handshake/IEncryptionSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace oxencrypt {

class IHandshakeHandler {
 public:
  enum Result {
    Failed = 0,
    Finished = 1,
    // Send the attached bytes and wait for the answer.
    Continue = 2,
  };
  // (result, the Context of the call, the current remote ID, the serialised
  // message to send when there is one).
  using HandlerFunction =
      std::function<void(Result, const Context&, std::uint32_t, const std::optional<oxhelper::CByteArrayWrapper>&)>;

  virtual ~IHandshakeHandler() = default;
  // Takes a copy of a received handshake command; the Context carries the
  // secure network under SecureNetworkKey().
  virtual void HandleCommand(const oxhelper::BCommand& command, HandlerFunction handler, const Context& context) = 0;
  // Invalid until the handshake is established; safe from any thread.
  virtual std::shared_ptr<const IEncryptionSettings> GetEncryptionSettings() const = 0;
};

// The side that starts the handshake.
class IHandshakeConnectHandler : public IHandshakeHandler {
 public:
  virtual void Connect(HandlerFunction handler, const Context& context) = 0;
};

}  // namespace oxencrypt
