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
//   service's answer. Pushes are not carried this way.
//
// Threads: the service devices run on the router's manual strand; the
// owner runs it (RunAll), OnRouterCommand runs it itself, under one mutex.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "tests/peers/securenetwork/InMemorySecureNetworks.h"
#include "tests/peers/wire/WireBCommand.h"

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

  const std::shared_ptr<InMemoryRouter>& Router() const { return m_router; }

 private:
  SecureNetworkTestDevice& DeviceFor(std::uint32_t id);

  std::mutex m_mutex;
  std::shared_ptr<InMemoryRouter> m_router;
  const std::function<boost::posix_time::ptime()> m_clock;
  std::map<std::uint32_t, std::unique_ptr<SecureNetworkTestDevice>> m_devices;
  std::vector<boost::signals2::scoped_connection> m_receivers;
};

}  // namespace oxtest
