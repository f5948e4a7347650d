#pragma once
// The hole-punching protocol's actions as the machine calls them: the master
// pings, the request for the partner's connectivity, the start of punching,
// the punches, the second handshake, and the bodies of the ping and flow
// kinds (the machine dispatches the kinds and logs the others). Every call
// runs on the machine's strand, inside the event that asks for it; what it
// raises on the machine is processed afterwards.

#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "transport/udp/IUdpSocket.h"

#include <cstddef>
#include <string>

namespace oxnetwork {

class HolePunchSMFront;

class IHolePunchProtocol {
 public:
  using Endpoint = oxasiolib::IUdpSocket::Endpoint;

  virtual ~IHolePunchProtocol();

  // Both destinations are set and receiving has been raised.
  virtual void SendMasterPings(HolePunchSMFront& machine, const std::string& first, const std::string& second) = 0;
  // The answer comes as UdpConnReceived.
  virtual void RequestUdpConn(HolePunchSMFront& machine) = 0;
  // The partner's connectivity is stored (from the master or a ping answer).
  virtual void StartPunching(HolePunchSMFront& machine) = 0;
  virtual void SendUdpPunches(HolePunchSMFront& machine, const HolePunchFlowRecord& record) = 0;
  virtual void SendHandshake2Flow(HolePunchSMFront& machine) = 0;
  // Pings of kinds 3 (answer), 4 (MTU test) and 5 (punch), from the
  // datagram's sender; the length is that of the command's data as it
  // arrived (80 or more).
  virtual void HandlePing(HolePunchSMFront& machine, const HolePunchPingRecord& ping, std::size_t length,
                          const Endpoint& sender) = 0;
  // Flows of kinds 2 to 9, 11 and 12 (kind 1 the machine raises itself),
  // from the partner over the session.
  virtual void HandleFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) = 0;
};


}  // namespace oxnetwork
