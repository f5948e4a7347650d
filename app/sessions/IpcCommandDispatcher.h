#pragma once
// The routing handlers' forwarder of per-session commands: it registers, at
// its rank, for the commands that belong to a running session (class 2
// types 21 and 22, class 6 transfer control, class 1 type 32) and hands each
// to its function, which routes it by the session ID. Its rank is below the
// handlers' own, so that it is offered the commands first.

#include <functional>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxsessionmanagement {

class IpcCommandDispatcher : public oxinterprocessbase::IpcCommandHandlerBase,
                             public std::enable_shared_from_this<IpcCommandDispatcher> {
 public:
  using Function = std::function<bool(const std::shared_ptr<oxhelper::BCommand>& command)>;

  // Makes the dispatcher and registers it with the endpoint.
  static std::shared_ptr<IpcCommandDispatcher> Create(
      Function function, int rank, const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint);

  // False without a function, else its answer.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  IpcCommandDispatcher(Function function, int rank) : m_function(std::move(function)), m_rank(rank) {}

  const Function m_function;
  const int m_rank;
};

}  // namespace oxsessionmanagement
