#pragma once
// Reports why a session ended, from the network side's session-end command
// (class 2, type 4): the running outgoing and incoming session of the
// command's ID take the command as their termination, and the end reasons
// that concern the user are shown in a simple message: 23, the partner
// removed this device ("IDS_YOU_GOT_KICKED"); 27, a locked meeting refused it
// ("IDS_LOCKED_MEETING_REJECTED"). Other reasons show nothing.
//
// Threads: where the endpoint dispatches; the manager is reached only
// through its weak pointer and its own locking.

#include <cstdint>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxgui {
class IMessageBoxHandlerGUI;
}

namespace oxsessionmanagement {
class ISessionManager;
}

namespace oxapplication {

class IpcSessionEndMessageHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  static constexpr std::uint8_t kCommandClass = 2;
  static constexpr std::uint8_t kSessionEndType = 4;
  static constexpr std::uint8_t kReasonParam = 7;
  static constexpr std::int32_t kReasonKicked = 23;
  static constexpr std::int32_t kReasonLockedMeeting = 27;

  // Makes the handler and registers it with the endpoint. Messages go to the
  // given handler, else to the process's message-box handler at the time.
  static std::shared_ptr<IpcSessionEndMessageHandler> Create(
      std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
      std::shared_ptr<oxgui::IMessageBoxHandlerGUI> messages = nullptr);

  IpcSessionEndMessageHandler(std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
                              std::shared_ptr<oxgui::IMessageBoxHandlerGUI> messages);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  void ShowMessage(const char* textId) const;

  const std::weak_ptr<oxsessionmanagement::ISessionManager> m_manager;
  const std::shared_ptr<oxgui::IMessageBoxHandlerGUI> m_messages;
};

}  // namespace oxapplication
