#pragma once
// The maker of a direct UDP path to the partner of a running session
// (carrier role UdpToPartner): Create builds the connection (legacy
// datagrams, a new socket), its hole-punching connection and the
// hole-punching machine (HolePunchSMFront); Start, Shutdown and
// ProcessCommand run on the connection's strand, at once when the caller is
// already there, else dispatched with the machine held. The flag of Create is
// the mode: 1, this side pings the master (old protocol) or sends the first
// handshake (new protocol).

#include "core/runtime/DeadlineTimer.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/UdpConnectionCreatorFrontend.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxasiolib {
class UdpFirewallConsideration;
}

namespace oxnetwork {

class HolePunchSMFront;
class IHolePunchProtocol;

class UdpHolePuncher : public oxasiolib::UdpConnectionCreatorFrontend {
 public:
  // What tests and the protocol's peers may replace: the socket (a new
  // native one when empty), the timers, the firewall consideration (the
  // platform's when empty) and the protocol (the machine's own when empty).
  struct Parts {
    oxasiolib::CUdpConnection::SocketFactory sockets;
    oxhelper::DeadlineTimerFactory timers;
    std::function<std::shared_ptr<oxasiolib::UdpFirewallConsideration>()> consideration;
    std::function<std::shared_ptr<IHolePunchProtocol>()> protocol;
  };

  // An empty puncher on the I/O service.
  static std::unique_ptr<UdpHolePuncher> Create(boost::asio::io_context& io);

  explicit UdpHolePuncher(boost::asio::io_context& io, Parts parts = {});
  ~UdpHolePuncher() override;

  void Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session, std::uint8_t flag, ResultCallback result,
              FinishedCallback finished) override;
  void Start() override;
  void Shutdown() override;
  void ProcessCommand(const oxhelper::CCommand& command) override;
  // The partner reported that it switched the session to UDP.
  bool GetLegacySwitchFlag() const override;
  // The value handed to the carrier: 1 once the partner switched, else 0.
  std::int32_t GetCarrierOption() const;

  const std::shared_ptr<HolePunchSMFront>& GetMachine() const { return m_machine; }

 private:
  boost::asio::io_context& m_io;
  const Parts m_parts;
  std::shared_ptr<HolePunchSMFront> m_machine;
};

}  // namespace oxnetwork
