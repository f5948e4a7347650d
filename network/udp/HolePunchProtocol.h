#pragma once
// The hole-punching protocol between this device and its partner, as the
// machine's actions: the master pings (two ping destinations, port 5938),
// the request for the partner's connectivity through the master, the
// punch initiation or UDP request over the session, the punches (local
// addresses first, then at most "UDPMaxPunches" public ports, 0 counting as 1
// and at most 20), the answers to pings (ping OK, MTU tests, punches) and
// the flows (handshakes, punch initiation, punch received, MTU answers,
// directions, the switch).
//
// What a peer controls is bounded and checked:
// - a ping OK counts only from a ping destination this attempt pinged, and
//   the stored ports stop growing at 40 values (two answers);
// - the partner's report of a received punch is taken only for an address
//   and port this attempt punched: the MTU tests, and later the carrier, go
//   only where a punch went;
// - a report of the partner's switch (flow 8 or 9, or the switch command)
//   ends the attempt only once that far end is known;
// - at most 64 punches and 16 MTU tests are answered, the rest counted in one
//   line each;
// - at most 8 batches of punches are sent per attempt (each punch initiation
//   and the first punch start one): the partner names where they go, and
//   would otherwise make this device send 20 datagrams to any host for each
//   flow it sends; the partner's ports reach the statistics from the first
//   two initiations only;
// - an MTU test is answered with the smaller of its claimed size and the
//   size that arrived;
// - once the session refused the UDP request nothing is sent to the partner.
//
// Everything runs on the machine's strand, inside the event that calls it.

#include "network/records/UdpConnectivity.h"
#include "network/udp/IHolePunchProtocol.h"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxnetwork {

class HolePunchProtocol : public IHolePunchProtocol {
 public:
  // Asks the master for the partner's connectivity (client ID, thread ID);
  // the answer callback runs once, on any thread.
  using ConnectivityAnswer = std::function<void(const oxhelper::oxudp::UdpConnectivity&)>;
  using ConnectivityRequest = std::function<void(std::int32_t clientId, std::int32_t threadId, ConnectivityAnswer)>;
  using OnlineQuery = std::function<bool()>;

  static constexpr std::uint16_t kPingDestinationPort = 5938;
  static constexpr std::size_t kMaxStoredPorts = 40;
  static constexpr int kMaxPublicPunches = 20;
  static constexpr int kMaxPunchAnswers = 64;
  static constexpr int kMaxMtuAnswers = 16;
  static constexpr int kMaxPunchBatches = 8;
  static constexpr int kMaxPartnerPortsRecorded = 40;
  // Punched (address, port) pairs remembered for the partner's reports.
  static constexpr std::size_t kMaxPunchedTargets = 256;
  static constexpr std::int32_t kResultUdpRequestNotAllowed = 5;

  // Empty parts: the process's master connector and network state.
  explicit HolePunchProtocol(ConnectivityRequest request = {}, OnlineQuery online = {});
  ~HolePunchProtocol() override;

  void SendMasterPings(HolePunchSMFront& machine, const std::string& first, const std::string& second) override;
  void RequestUdpConn(HolePunchSMFront& machine) override;
  void StartPunching(HolePunchSMFront& machine) override;
  void SendUdpPunches(HolePunchSMFront& machine, const HolePunchFlowRecord& record) override;
  void SendHandshake2Flow(HolePunchSMFront& machine) override;
  void HandlePing(HolePunchSMFront& machine, const HolePunchPingRecord& ping, std::size_t length,
                  const Endpoint& sender) override;
  void HandleFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) override;

  // An IP address literal: IPv6 (with an optional "%scope") first, then
  // IPv4; throws boost::system::system_error for anything else.
  static boost::asio::ip::address ParseAddress(const std::string& text);

 private:
  void SendFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& record);
  void SendPunchInitFlow(HolePunchSMFront& machine, std::uint8_t kind);
  void HandlePingOk(HolePunchSMFront& machine, const HolePunchPingRecord& ping, const Endpoint& sender);
  void HandleMtuTest(HolePunchSMFront& machine, const HolePunchPingRecord& ping, std::size_t length);
  void HandlePunch(HolePunchSMFront& machine, const HolePunchPingRecord& ping, const Endpoint& sender);
  void StoreHandshake(HolePunchSMFront& machine, const HolePunchFlowRecord& flow);
  void HandlePunchInit(HolePunchSMFront& machine, const HolePunchFlowRecord& flow);
  void HandlePunchReceivedFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow);
  void SendMtuTests(HolePunchSMFront& machine);
  void HandleMtuTestReceivedFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow);
  void HandleUdpSendPossibleFlow(HolePunchSMFront& machine);
  void RememberPunched(const std::string& address, std::uint16_t port);
  bool WasPunched(const std::string& address, std::uint16_t port) const;

  const ConnectivityRequest m_request;
  const OnlineQuery m_online;
  std::vector<boost::asio::ip::address> m_pinged;
  std::vector<std::pair<std::string, std::uint16_t>> m_punched;
  bool m_refused = false;
  int m_punchAnswers = 0;
  int m_mtuAnswers = 0;
  int m_punchBatches = 0;
};

}  // namespace oxnetwork
