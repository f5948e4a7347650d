#pragma once
// Handlers of received channel commands on a client endpoint. A handler lists
// which command types of which command classes it takes, at which priority
// (lower numbers are asked first), and registers once with the endpoint,
// which passes each class's part to that class's dispatcher. Dispatchers hold
// handlers only weakly: a handler that is destroyed is dropped at its next
// dispatch.

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace oxhelper {
class BCommand;
}

namespace oxinterprocessbase {

class IIpcCommandHandler {
 public:
  IIpcCommandHandler() = default;
  IIpcCommandHandler(const IIpcCommandHandler&) = delete;
  IIpcCommandHandler& operator=(const IIpcCommandHandler&) = delete;
  virtual ~IIpcCommandHandler() = default;

  // True when the handler took care of the command.
  virtual bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
};

// Command class -> priority -> command types.
using IpcCommandRegistrations = std::map<std::uint8_t, std::map<int, std::set<std::uint8_t>>>;

// One registration of a handler at a priority.
struct IpcCommandHandlerHandle {
  int priority = 0;
  std::weak_ptr<IIpcCommandHandler> handler;
};

// The endpoint's registration entry: hands the handle to the dispatcher of
// the class and ignores classes without one.
class IIpcCommandEndpoint {
 public:
  virtual ~IIpcCommandEndpoint() = default;
  virtual void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                              const IpcCommandHandlerHandle& handle) = 0;
};

class IpcCommandHandlerBase : public IIpcCommandHandler {
 public:
  virtual void GetCommandRegistrations(IpcCommandRegistrations& registrations) const = 0;

  // Registers every (class, priority, types) of the handler's list with the
  // endpoint, the handle made of the priority and `self`. Without an endpoint,
  // or with `self` expired, logs at level 300 and registers nothing.
  void RegisterForCommands(const std::weak_ptr<IpcCommandHandlerBase>& self,
                           const std::shared_ptr<IIpcCommandEndpoint>& endpoint) const;
};

}  // namespace oxinterprocessbase
