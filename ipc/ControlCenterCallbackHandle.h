#pragma once
// The handle of a packet-callback registration with the device-management
// service (ControlCenterIPCImplementation::RegisterPacketCallback): the
// command class and type, the registration's UUID and the local connection of
// the callback. Its end unregisters: the connection is cut and the network
// side is told (function 14) through the process's client endpoint.

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <functional>

#include "ipc/NetworkCallbackHandleBaseInterface.h"

namespace oxinterprocessbase {

class ControlCenterCallbackHandle final : public NetworkCallbackHandleBaseInterface {
 public:
  // Tells the network side that the registration ends; false when there is
  // no client endpoint to tell it through.
  using UnregisterFunction =
      std::function<bool(std::uint8_t commandClass, std::uint8_t commandType, const boost::uuids::uuid& id)>;

  ControlCenterCallbackHandle(std::uint8_t commandClass, std::uint8_t commandType, const boost::uuids::uuid& id,
                              boost::signals2::connection connection, UnregisterFunction unregister);
  // Unregisters, once.
  ~ControlCenterCallbackHandle() override;

  // Cuts the connection when it is still connected, then tells the network
  // side; the second call does nothing.
  void Unregister() override;

  std::uint8_t GetCommandClass() const { return m_commandClass; }
  std::uint8_t GetCommandType() const { return m_commandType; }
  const boost::uuids::uuid& GetId() const { return m_id; }

 private:
  const std::uint8_t m_commandClass;
  const std::uint8_t m_commandType;
  const boost::uuids::uuid m_id;
  UnregisterFunction m_unregister;
  std::atomic<bool> m_unregistered{false};
};

}  // namespace oxinterprocessbase
