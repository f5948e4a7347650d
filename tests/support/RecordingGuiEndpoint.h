#pragma once
// The GUI side's endpoint as tests, benchmarks and fuzz targets use it: the
// real endpoint, recording a copy of every command it sends (before it goes)
// with its destination mask. It also offers the start without its wait, for
// callers that run the I/O service themselves. Header-only and free of the
// test framework.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "gui/channel/InterProcessGUI.h"

namespace oxtest {

class RecordingGuiEndpoint : public oxgui::InterProcessGUI {
 public:
  struct Sent {
    std::shared_ptr<oxhelper::BCommand> command;
    std::uint32_t mask = 0;
    // The initialised event's state as the command went: not 0 once the waiting start was released.
    int initialisedState = 0;
  };

  static std::shared_ptr<RecordingGuiEndpoint> Make(oxinterprocessbase::ClientEndpointCollaborators collaborators,
                                                    ProxyDialogCallback proxyDialog = {}) {
    return CreateAs<RecordingGuiEndpoint>(kGuiProcessType, std::move(proxyDialog), std::move(collaborators));
  }

  using InterProcessGUI::InterProcessGUI;
  using InterProcessGUI::SendCommand;
  std::uint32_t SendCommand(oxhelper::BCommand& command, std::uint32_t processMask, ReplyCallback callback = {},
                            std::uint32_t timeoutSeconds = 0, bool onlyIfConnected = false) override {
    {
      std::lock_guard lock(m_sentMutex);
      m_sent.push_back(Sent{std::make_shared<oxhelper::BCommand>(command), processMask,
                            static_cast<int>(GetInitialisedEvent().GetState())});
    }
    return InterProcessGUI::SendCommand(command, processMask, std::move(callback), timeoutSeconds, onlyIfConnected);
  }

  std::vector<Sent> SentCommands() const {
    std::lock_guard lock(m_sentMutex);
    return m_sent;
  }
  // The commands sent of that class and type, in order.
  std::vector<Sent> SentOf(std::uint8_t commandClass, std::uint8_t type) const {
    std::vector<Sent> found;
    for (const Sent& sent : SentCommands()) {
      if (sent.command->GetCommandClass() == commandClass && sent.command->GetCommandType() == type) found.push_back(sent);
    }
    return found;
  }
  void ClearSent() {
    std::lock_guard lock(m_sentMutex);
    m_sent.clear();
  }

  using InterProcessGUI::ConnectIntraProcess;
  using InterProcessGUI::SetNetworkConnector;
  using InterProcessGUI::SetState;

 private:
  mutable std::mutex m_sentMutex;
  std::vector<Sent> m_sent;
};

}  // namespace oxtest
