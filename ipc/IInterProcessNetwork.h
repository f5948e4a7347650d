#pragma once
// What other parts of the program use of the network side's hub of the
// command channel.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

namespace oxhelper {
class BCommand;
class CProcessConnector;
}  // namespace oxhelper

namespace oxclientbase {

// A handler of control commands that the hub hands on (its handler slots).
class IControlCommandHandler {
 public:
  virtual ~IControlCommandHandler() = default;
  virtual void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                             const std::shared_ptr<oxhelper::CProcessConnector>& connector) = 0;
};

class IInterProcessNetwork {
 public:
  using ProcessLostSignal = boost::signals2::signal<void(const std::shared_ptr<oxhelper::CProcessConnector>&)>;

  virtual ~IInterProcessNetwork() = default;

  // Sends to the authenticated processes of the mask in the operating-system
  // session (-1: every session). False when the command had to be kept for a
  // process type of the mask that is not connected.
  virtual bool SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t processMask,
                           std::int32_t sessionId, bool noQueue) = 0;
  // 1 (the network side) OR the process types of the session's connectors
  // (every connector for -1).
  virtual std::uint32_t GetConnectedProcessTypes(std::int32_t sessionId) = 0;
  // Called with each connector whose connection is lost.
  virtual boost::signals2::connection ConnectProcessDisconnected(const ProcessLostSignal::slot_type& slot) = 0;
  // The handler slots: 85 for control types 85, 87, 89 and 91; 69; 102 for
  // 102, 115 and 117; 71; 99.
  virtual void SetHandler85(std::shared_ptr<IControlCommandHandler> handler) = 0;
  virtual void SetHandler69(std::shared_ptr<IControlCommandHandler> handler) = 0;
  virtual void SetHandler102(std::shared_ptr<IControlCommandHandler> handler) = 0;
  virtual void SetHandler71(std::shared_ptr<IControlCommandHandler> handler) = 0;
  virtual void SetHandler99(std::shared_ptr<IControlCommandHandler> handler) = 0;
};

}  // namespace oxclientbase
