#pragma once
// The hole-punching protocol's actions as the machine calls them: the master
// pings, the request for the partner's connectivity, the start of punching,
// the punches, the second handshake, and the bodies of the ping and flow
// kinds (the machine dispatches the kinds and logs the others). Every call
// runs on the machine's strand, inside the event that asks for it; what it
// raises on the machine is processed afterwards.
//
// UnfinishedHolePunchProtocol stands in until the protocol is complete: it
// sends nothing, and every ping and flow kind it is handed is logged as
// unhandled.

#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "transport/udp/IUdpSocket.h"

#include <memory>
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
  // Pings of kinds 3 (answer), 4 (MTU test) and 5 (punch).
  virtual void HandlePing(HolePunchSMFront& machine, const HolePunchPingRecord& ping,
                          const std::shared_ptr<Endpoint>& sender) = 0;
  // Flows of kinds 2 to 9, 11 and 12 (kind 1 the machine raises itself).
  virtual void HandleFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow,
                          const std::shared_ptr<Endpoint>& sender) = 0;
};

class UnfinishedHolePunchProtocol : public IHolePunchProtocol {
 public:
  void SendMasterPings(HolePunchSMFront& machine, const std::string& first, const std::string& second) override;
  void RequestUdpConn(HolePunchSMFront& machine) override;
  void StartPunching(HolePunchSMFront& machine) override;
  void SendUdpPunches(HolePunchSMFront& machine, const HolePunchFlowRecord& record) override;
  void SendHandshake2Flow(HolePunchSMFront& machine) override;
  void HandlePing(HolePunchSMFront& machine, const HolePunchPingRecord& ping,
                  const std::shared_ptr<Endpoint>& sender) override;
  void HandleFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow,
                  const std::shared_ptr<Endpoint>& sender) override;
};

}  // namespace oxnetwork
