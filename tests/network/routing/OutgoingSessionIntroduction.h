#pragma once
// What the creator of the device's outgoing session does once it is connected
// to the router: CMD_IDENTIFY, the route record in 11 and a 20-byte 23 (the
// session mode), then it starts the carrier's reading.

#include "core/commands/CCommand.h"
#include "network/routing/CommandHandlerRouting.h"
#include "tests/peers/router/RouterPeer.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::routingtest {

// False when the session has no primary carrier to read on.
inline bool IntroduceOutgoingSession(oxasiolib::IRemoteSession& remote, std::uint32_t device, std::uint32_t partner,
                                     const std::string& routerName) {
  static_cast<oxnetwork::CommandHandlerRouting*>(remote.GetCommandHandler())->SendIdentify();
  peers::WireRouteRecord record;
  record.source = device;
  record.remote = partner;
  record.routerName = routerName;
  record.actionId = 7;
  const std::vector<std::uint8_t> route = peers::WireRouteRecordBody(record);
  remote.SendCmd(oxhelper::CCommand(11, route.data(), static_cast<std::uint32_t>(route.size())), {}, {},
                 oxhelper::CarrierType::BestCarrier);
  std::vector<std::uint8_t> mode(20, 0);
  mode[0] = 0x3C;
  remote.SendCmd(oxhelper::CCommand(23, mode.data(), static_cast<std::uint32_t>(mode.size())), {}, {},
                 oxhelper::CarrierType::BestCarrier);
  const auto carrier =
      std::dynamic_pointer_cast<oxasiolib::Carrier>(remote.GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier));
  if (!carrier) return false;
  carrier->StartRead();
  return true;
}

}  // namespace oxtest::routingtest
