#pragma once
// The command-channel hub's secure-network sender
// (HubCollaborators::secureNetworkSender): each send goes through a
// SecureNetworkSender for the given device ID to the target ID `code`. A
// send without command or with a target ID below 1 completes with
// "invalid argument", posted to the I/O service.
//
// Header-only: ipc/HubCollaborators.h and network/keepalive/IKeepAliveClient.h
// both declare an oxnetwork::IKeepAliveClient, so this is kept out of the
// network library's own sources (which are compiled together).

#include "core/runtime/BasicIOService.h"
#include "ipc/HubCollaborators.h"
#include "network/session/SecureNetworkSender.h"

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <utility>

namespace oxnetwork {

class SecureNetworkHubSender : public ISecureNetworkSender {
 public:
  void SendBCommand(oxhelper::WendrakeID senderId, const CommandPtr& command, std::int32_t code,
                    Completion completion) override {
    if (!command || code <= 0) {
      if (completion) {
        boost::asio::post(oxhelper::GetIOService(), [completion = std::move(completion)]() {
          completion(boost::system::errc::make_error_code(boost::system::errc::invalid_argument),
                     oxhelper::BCommand());
        });
      }
      return;
    }
    const auto sender = std::make_shared<SecureNetworkSender>(senderId);
    sender->SendCommand(static_cast<std::uint32_t>(code), *command, std::move(completion));
  }
};

}  // namespace oxnetwork
