#pragma once
// What a session's members send through: a carrier command with its two
// completions (written, acknowledged; either may be empty) and the carrier
// selection the sender passes on unchanged (1003: the best carrier), the
// session's end with a reason, and the sender's id for log lines. The remote
// session of a routed session implements it; the pseudo router's local
// senders do too.

#include "core/runtime/PlatformDescriptors.h"
#include "transport/connection/IConnection.h"

#include <cstdint>
#include <vector>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IRemoteSender {
 public:
  virtual ~IRemoteSender() = default;
  virtual void SendCommand(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
                           oxhelper::CarrierType selection) = 0;
  // Each command on its own, with the completion, no acknowledgement and the
  // best carrier, whatever selection is given.
  virtual void SendCommands(const std::vector<oxhelper::CCommand>& commands, SendHandler handler,
                            SendHandler ackHandler, oxhelper::CarrierType selection);
  // SendCommand on the best carrier, whatever selection is given.
  virtual void SendCommandDefault(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
                                  oxhelper::CarrierType selection);
  virtual void DisconnectAndEndSession(std::uint32_t reason) = 0;
  virtual std::uint64_t GetId() const = 0;
};

}  // namespace oxasiolib
