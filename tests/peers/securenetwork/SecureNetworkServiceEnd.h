#pragma once
// The service side of the secure network for the test deployment's services
// (configuration, statistics): a tool, not an independent peer. Each service
// ID is a device of its own that runs the project's handshake and
// secure-network classes with a certificate of the test PKI for that ID,
// as the partner's handshake runs the project's handshake; what a device
// sends to the service arrives decrypted at the service's handler, whose
// answer goes back encrypted in the packet's acknowledgement.
//
// Two ways in:
// - On the tests' in-memory router (InMemorySecureNetworks.h): the service
//   devices are attached to it next to the device under test; Push sends a
//   command from a service to a device.
// - Over the keep-alive channel (the lab): KeepAlivePeer::SetService hands
//   every router command to a service ID to OnRouterCommand, which delivers
//   the packet to the service's device on a private in-memory router, runs
//   its work at once and returns the acknowledgement's answer as the
//   service's answer. With an outbound carrier (SetOutbound) pushes go this
//   way too: a packet of a service device for a device that is not on the
//   private router goes out through the carrier (a router command from the
//   service, acknowledgement asked for); the device's acknowledgement (RCmd
//   Ack, class 11 type 1 {1: number, 3: result, 4: answer}, or RCmd NoRoute,
//   type 2) comes back as a router command to the service, which
//   OnRouterCommand matches by its number to the packet's acknowledgement
//   instead of delivering it. Push then runs the strand itself.
//
// Threads: the service devices run on the router's manual strand; the
// owner runs it (RunAll), OnRouterCommand runs it itself, under one mutex.
// The outbound carrier is called on the strand, under that mutex.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "tests/peers/securenetwork/InMemorySecureNetworks.h"
#include "tests/peers/wire/WireBCommand.h"

namespace oxhelper {
class CRCmdAck;
}

namespace oxtest {

class SecureNetworkServiceEnd {
 public:
  // The service's answer (a command's wire form) to a command from `sender`;
  // none: not answered (the sender's secure network reports "not handled").
  using Handler = std::function<std::optional<peers::WireBytesT>(std::uint32_t service, std::uint32_t sender,
                                                                  const peers::WireBytesT& command)>;

  // Service devices on the given router (a private one when null), at the
  // clock's time (the test PKI's when empty).
  explicit SecureNetworkServiceEnd(std::shared_ptr<InMemoryRouter> router = nullptr,
                                   std::function<boost::posix_time::ptime()> clock = {});
  ~SecureNetworkServiceEnd();
  SecureNetworkServiceEnd(const SecureNetworkServiceEnd&) = delete;
  SecureNetworkServiceEnd& operator=(const SecureNetworkServiceEnd&) = delete;

  // Commands of the class that reach the service ID go to the handler (a
  // device is made for the ID on its first service).
  void AddService(std::uint32_t id, std::uint8_t commandClass, Handler handler);
  // A command from the service to a device; the completion gets the
  // outcome (on the strand).
  void Push(std::uint32_t service, std::uint32_t target, const peers::WireBytesT& command,
            std::function<void(const boost::system::error_code&)> completion);

  // A router command to the service ID: its answer data, none without one.
  std::optional<peers::WireBytesT> OnRouterCommand(std::uint32_t service, std::uint32_t sender,
                                                   const peers::WireBytesT& payload);

  // Sends a service's packet (a command's wire form) to a device as a router
  // command; the number the device's acknowledgement will name, none when
  // it cannot be sent.
  using Outbound = std::function<std::optional<std::uint32_t>(std::uint32_t service, std::uint32_t device,
                                                              const peers::WireBytesT& packet)>;
  // Pushes to devices that are not on the router go through the carrier from
  // now on (set it before the first push).
  void SetOutbound(Outbound outbound);
  // Packets sent out that wait for the device's acknowledgement; past this
  // many the oldest is given up (its sender hears "not handled").
  static constexpr std::size_t kMaxWaitingPackets = 256;

  const std::shared_ptr<InMemoryRouter>& Router() const { return m_router; }

 private:
  SecureNetworkTestDevice& DeviceFor(std::uint32_t id);
  // Under m_mutex: the device's packets leave through the outbound carrier.
  void RouteOutbound(std::uint32_t device);
  // Under m_mutex: the acknowledgement the router command answers, when it
  // is one for a packet sent out (taken then).
  bool TakeAcknowledgement(std::uint32_t service, const peers::WireBytesT& payload);

  std::mutex m_mutex;
  std::shared_ptr<InMemoryRouter> m_router;
  const std::function<boost::posix_time::ptime()> m_clock;
  std::map<std::uint32_t, std::unique_ptr<SecureNetworkTestDevice>> m_devices;
  std::vector<boost::signals2::scoped_connection> m_receivers;
  Outbound m_outbound;
  // (service, number) -> the packet's acknowledgement, in the order sent.
  std::deque<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<oxhelper::CRCmdAck>>> m_waiting;
  std::set<std::uint32_t> m_outboundDevices;
};

}  // namespace oxtest
