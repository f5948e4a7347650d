#pragma once
// The maker of a UDP path to the router that relays a session (carrier role
// UdpToRouter): Create builds the connection (PLC datagrams, a new socket),
// its emerging connection and the state machine (UdpToRouterSMFront); Start,
// Shutdown and ProcessCommand run on the connection's strand, at once when
// the caller is already there. The flag of Create is the mode: true, this
// side asks the router first; false, it waits for the router's initiation.

#include "core/runtime/DeadlineTimer.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/UdpConnectionCreatorFrontend.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace oxnetwork {

class UdpToRouterSMFront;

class UdpToRouterConnector : public oxasiolib::UdpConnectionCreatorFrontend {
 public:
  // An empty connector over a new native socket.
  static std::unique_ptr<UdpToRouterConnector> Create(boost::asio::io_context& io);

  UdpToRouterConnector(boost::asio::io_context& io, oxasiolib::CUdpConnection::SocketFactory sockets,
                       oxhelper::DeadlineTimerFactory timers = {});
  ~UdpToRouterConnector() override;

  void Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session, std::uint8_t flag, ResultCallback result,
              FinishedCallback finished) override;
  void Start() override;
  void Shutdown() override;
  void ProcessCommand(const oxhelper::CCommand& command) override;
  bool GetLegacySwitchFlag() const override { return false; }
  // The value handed to the carrier; always 0 for the router.
  std::int32_t GetCarrierOption() const { return 0; }

  const std::shared_ptr<UdpToRouterSMFront>& GetMachine() const { return m_machine; }

 private:
  boost::asio::io_context& m_io;
  const oxasiolib::CUdpConnection::SocketFactory m_sockets;
  const oxhelper::DeadlineTimerFactory m_timers;
  std::shared_ptr<UdpToRouterSMFront> m_machine;
};

}  // namespace oxnetwork
