#pragma once
// The command-channel hub's secure-network sender
// (HubCollaborators::secureNetworkSender): each send goes through a
// SecureNetworkSender for the given device ID to the target ID `code`. A
// send without command or with a target ID below 1 completes with
// "invalid argument", posted to the I/O service.

#include "ipc/HubCollaborators.h"

namespace oxnetwork {

class SecureNetworkHubSender : public ISecureNetworkSender {
 public:
  void SendBCommand(oxhelper::WendrakeID senderId, const CommandPtr& command, std::int32_t code,
                    Completion completion) override;
};

}  // namespace oxnetwork
