#pragma once
// The state machine that sets up a UDP path to the router relaying a session:
// the shared result, receive and send regions, and its own main region
//
//   InitialState --completion [mode true] / client request (1)--> WaitForRouterResponse
//   InitialState --ReceivedInitByRouter (5) [mode false] / client request--> WaitForRouterResponse
//   WaitForRouterResponse --ReceivedRouterResponse (2) / take over the
//       router's values, UDP request (3)--> WaitForRouterAck (ACK timer 2 s)
//   WaitForRouterAck --RouterAckTimedOut / UDP request--> WaitForRouterAck
//   WaitForRouterAck --ReceivedRouterAck (4) / client acknowledgement (6)--> ConnectSucceeded
//
// The first three UDP requests carry 1008 bytes of command data, later ones
// 448; the sixth ACK expiry (the count is never reset) ends the attempt. An
// acknowledgement over UDP counts only when it comes from the endpoint the
// router's response named: the session cipher does not authenticate, so a
// datagram from anyone else could otherwise turn a failing attempt into a
// path to a router that never agreed. Records shorter than 32 bytes are
// refused whatever their size field says.

#include "network/udp/CmdUdpToRouter.h"
#include "transport/udp/UdpCreatorMachine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace oxhelper {
class CCommand;
}

namespace oxnetwork {

struct ReceivedInitByRouter : oxasiolib::oxudpsm::EventOf<ReceivedInitByRouter> {
  ReceivedInitByRouter(CmdUdpToRouter r, std::shared_ptr<oxasiolib::IUdpSocket::Endpoint> e)
      : record(r), endpoint(std::move(e)) {}
  CmdUdpToRouter record;
  std::shared_ptr<oxasiolib::IUdpSocket::Endpoint> endpoint;
};
struct ReceivedRouterResponse : oxasiolib::oxudpsm::EventOf<ReceivedRouterResponse> {
  ReceivedRouterResponse(CmdUdpToRouter r, std::shared_ptr<oxasiolib::IUdpSocket::Endpoint> e)
      : record(r), endpoint(std::move(e)) {}
  CmdUdpToRouter record;
  std::shared_ptr<oxasiolib::IUdpSocket::Endpoint> endpoint;
};
struct ReceivedRouterAck : oxasiolib::oxudpsm::EventOf<ReceivedRouterAck> {
  ReceivedRouterAck(CmdUdpToRouter r, std::shared_ptr<oxasiolib::IUdpSocket::Endpoint> e)
      : record(r), endpoint(std::move(e)) {}
  CmdUdpToRouter record;
  std::shared_ptr<oxasiolib::IUdpSocket::Endpoint> endpoint;
};
struct RouterAckTimedOut : oxasiolib::oxudpsm::EventOf<RouterAckTimedOut> {};

struct WaitForRouterResponse {};
struct WaitForRouterAck {};
struct ConnectSucceeded {};

class UdpToRouterSMFront : public oxasiolib::UdpCreatorMachine {
 public:
  static constexpr int kEstablishingSeconds = 30;
  static constexpr int kAckWaitSeconds = 2;
  static constexpr int kAckExpiriesTolerated = 5;
  static constexpr std::size_t kLargeRequest = 1008;
  static constexpr std::size_t kSmallRequest = 448;

  UdpToRouterSMFront(std::shared_ptr<oxasiolib::EmergingUdpConnection> connection, bool modeFlag,
                     ResultCallback result, FinishedCallback finished, oxhelper::DeadlineTimerFactory timers = {});
  ~UdpToRouterSMFront() override;

  // The start routine, on the strand.
  void StartMachine();
  // A type-72 command, from the session (empty endpoint) or a datagram.
  void DispatchCmd(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::IUdpSocket::Endpoint>& sender);

 protected:
  void HandleDatagram(std::size_t length, const std::shared_ptr<oxasiolib::IUdpCmdBuffer>& buffer,
                      const std::shared_ptr<oxasiolib::IUdpSocket::Endpoint>& sender) override;

 private:
  class MainRegion;

  bool VerifyCmdUdpToRouter(const oxhelper::CCommand& command);
  void ProcessCmd(const CmdUdpToRouter& record, const std::shared_ptr<oxasiolib::IUdpSocket::Endpoint>& endpoint);
  void SendClientRequest();
  void TakeOverRouterValues(const CmdUdpToRouter& record);
  void SendUdpRequest();
  void ProcessRouterAck();

  std::unique_ptr<MainRegion> m_main;
  std::array<std::uint8_t, 16> m_token{};
  std::int32_t m_udpRequestCount = 0;
  // The endpoint the router's response named; acknowledgements over UDP only from there.
  std::optional<oxasiolib::IUdpSocket::Endpoint> m_routerEndpoint;
};

}  // namespace oxnetwork
