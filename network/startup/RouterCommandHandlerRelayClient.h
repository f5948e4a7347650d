#pragma once
// The device's router-command relay: a router command is for this device
// when it names the device's own client ID or the router at the other end of
// the connection (41); every other target is relayed onward by the base. The
// device is never a terminal server, so no other ID maps to a local session.
// Its factory is installed once by the network start as the process-wide
// relay factory, replacing any earlier one.

#include "transport/keepalive/CRouterCommandHandlerRelay.h"

#include <cstdint>
#include <memory>

namespace oxnetwork {

class RouterCommandHandlerRelayClient final : public oxasiolib::CRouterCommandHandlerRelay {
 public:
  explicit RouterCommandHandlerRelayClient(oxasiolib::IProcessCommandHandler& owner);
  ~RouterCommandHandlerRelayClient() override;

  bool IsForMe(std::uint32_t target, std::uint32_t sender) override;
  // The own client ID (not 0) or the router.
  static bool IsLocalDestination(std::uint32_t clientId);
};

class RouterCommandHandlerRelayFactoryClient {
 public:
  RouterCommandHandlerRelayFactoryClient() = delete;

  static std::unique_ptr<oxasiolib::IRouterCommandHandlerRelay> Create(oxasiolib::IProcessCommandHandler& handler);
  // Makes Create the process-wide relay factory.
  static void Install();
};

}  // namespace oxnetwork
