#pragma once
// Completes each session-started command (class 2, type 1) that reaches the
// GUI side with what the network side does not send yet, then hands the
// completed command to the incoming-session handler, and reports the
// original handled. Asked before that handler.

#include <functional>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxgui {
class IpcSessionIncomingServerHandler;
}

namespace oxapplication {

class SessionStartedCompletion : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  using Completion = std::function<void(oxhelper::BCommand& started)>;
  // Before the incoming-session handler, after the program's watch of the
  // sessions.
  static constexpr int kPriority = -1500;

  // Makes the object and registers it with the endpoint.
  static std::shared_ptr<SessionStartedCompletion> Create(
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
      std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> incoming, Completion completion);

  SessionStartedCompletion(std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> incoming, Completion completion);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  const std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> m_incoming;
  const Completion m_completion;
};

}  // namespace oxapplication
