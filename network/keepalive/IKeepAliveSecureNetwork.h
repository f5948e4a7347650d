#pragma once
// Where the keep-alive channel hands the secure-network commands (class 15)
// that router commands bring to this device: the network-side secure network,
// which the network start registers. While none is registered the handler
// logs the command as not handled; its acknowledgement then completes with
// "not handled by the receiver".

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/PlatformHelpers.h"

#include <memory>

namespace oxnetwork {

class IKeepAliveSecureNetwork {
 public:
  virtual ~IKeepAliveSecureNetwork() = default;
  // A command from senderId for clientId (the router command's target); the
  // answer goes through the acknowledgement (may be null when none was asked
  // for). Called on the keep-alive channel's strand.
  virtual void ReceiveCommand(const oxhelper::BCommand& command, oxhelper::WendrakeID senderId,
                              oxhelper::WendrakeID clientId, const std::shared_ptr<oxhelper::CRCmdAck>& ack) = 0;
};

// Registration; empty removes. Safe from any thread.
void SetKeepAliveSecureNetwork(std::shared_ptr<IKeepAliveSecureNetwork> secureNetwork);
std::shared_ptr<IKeepAliveSecureNetwork> GetKeepAliveSecureNetwork();

}  // namespace oxnetwork
