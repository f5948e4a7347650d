// Feeds command-channel commands parsed out of arbitrary bytes to the
// application session manager's two handlers, the connection information
// (class 2, type 12) and the session end (class 2, type 4), over a register
// with a running session (ID 7, a real server endpoint) and a pending one
// (ID 8). No exception may leave, each handler must take exactly its own
// type, and a message may be shown only for the end reasons 23 and 27, once
// per command.
//
// Input: records of one selector byte and one command in its wire form. The
// command gets class 2; selector bits 0-1 choose its session ID (0 the
// running session, 1 the pending one, 2 an unknown one, 3 as parsed).
#include "app/AppSessionManager.h"
#include "app/IpcConnectionInfoHandler.h"
#include "app/IpcSessionEndMessageHandler.h"
#include "app/sessions/SessionState.h"
#include "core/commands/BCommand.h"
#include "core/settings/UserSettings.h"
#include "fuzz/FuzzSupport.h"
#include "gui/channel/IMessageBoxHandlerGUI.h"
#include "network/session/CConnectParam.h"
#include "tests/app/sessions/ServerEndpointWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace oxfuzz::app_session_manager_fuzz {

using oxhelper::BCommand;

constexpr std::int32_t kRunning = 7;
constexpr std::int32_t kPending = 8;
constexpr std::int32_t kUnknown = 99;

class CountingMessages : public oxgui::IMessageBoxHandlerGUI {
 public:
  void CloseAllMessageBoxes() override {}
  void ShowSimpleMessageBox(const std::wstring&, const std::wstring&, std::int32_t, std::int32_t) override { ++shown; }
  int shown = 0;
};

class Entry : public oxsessionmanagement::IIncomingSessionEntry {
 public:
  Entry(std::int32_t id, std::shared_ptr<oxshared::CConnectParam> param,
        std::shared_ptr<oxbasesession::BaseSessionEndpointServer> endpoint)
      : m_id(id), m_param(std::move(param)), m_endpoint(std::move(endpoint)) {}
  oxbasesession::SessionType GetSessionType() const override { return 4; }
  std::int32_t GetSessionID() const override { return m_id; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return m_param; }
  bool HandleCommand(const std::shared_ptr<BCommand>&) override { return false; }
  void End(std::int32_t) override {}
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return m_endpoint; }
  oxsessionmanagement::SessionState GetState() const override {
    return m_endpoint ? oxsessionmanagement::SessionState::Running : oxsessionmanagement::SessionState::Pending;
  }
  void TakeOver(const std::shared_ptr<IIncomingSessionEntry>&) override {}

 private:
  const std::int32_t m_id;
  const std::shared_ptr<oxshared::CConnectParam> m_param;
  const std::shared_ptr<oxbasesession::BaseSessionEndpointServer> m_endpoint;
};

void Run(const std::uint8_t* data, std::size_t size) {
  static const auto settings = std::make_shared<oxshared::UserSettings>();
  oxtest::sessions::ServerWorldOptions worldOptions;
  worldOptions.sessionId = kRunning;
  worldOptions.settings = settings;
  oxtest::sessions::ServerEndpointWorld world(worldOptions);
  world.endpoint->recording = false;

  auto manager = std::make_shared<oxapplication::AppSessionManager>();
  manager->AddIncomingSession(std::make_shared<Entry>(kRunning, world.param, world.endpoint));
  auto pendingParam = oxshared::CConnectParam::Create(world.owner, 10, false);
  pendingParam->SetSessionID(kPending);
  manager->AddIncomingSession(std::make_shared<Entry>(kPending, pendingParam, nullptr));

  auto messages = std::make_shared<CountingMessages>();
  oxapplication::IpcConnectionInfoHandler connectionInfo(manager, settings, nullptr);
  oxapplication::IpcSessionEndMessageHandler sessionEnd(manager, messages);

  oxfuzz::SelectedCommands records(data, size);
  while (const auto record = records.Next()) {
    const auto& command = record->command;
    command->SetCommandClass(2);
    switch (record->selector & 3) {
      case 0:
        command->AddParamInt(252, kRunning);
        break;
      case 1:
        command->AddParamInt(252, kPending);
        break;
      case 2:
        command->AddParamInt(252, kUnknown);
        break;
      default:
        break;
    }
    const std::uint8_t type = command->GetCommandType();
    const int shownBefore = messages->shown;
    if (connectionInfo.HandleIpcCommand(command) != (type == 12)) std::abort();
    if (sessionEnd.HandleIpcCommand(command) != (type == 4)) std::abort();
    const std::int32_t reason = command->GetParamInt(7).second;
    const int expected = type == 4 && (reason == 23 || reason == 27) ? 1 : 0;
    if (messages->shown - shownBefore != expected) std::abort();
    world.Drain();
  }
  manager->RemoveIncomingSession(kRunning);
  manager->RemoveIncomingSession(kPending);
  world.Drain();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::app_session_manager_fuzz
