// Feeds commands of the command channel (classes 1, 2 and 6) into the GUI
// side's session-management handlers through the channel's own dispatchers,
// on a session manager made with its real parts over a register of
// factories. Before the commands, the manager holds incoming entries 1 to 3,
// an outgoing entry 4 and a group of outgoing sessions (members 5 and 6,
// group number 4); factory 1 registers the sessions it makes.
//
// The input: one byte of options (bit 0: an edition with outgoing sessions,
// which has the client-side handler; else this product's edition), then
// records of one byte picking the class (1, 2 or 6, by the byte modulo 3)
// and a command's wire form (BCommand::TryDeserialize). The target traps on
// an early-command buffer past its cap and on a group left in the register
// without members; an escaping exception is a finding too.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/sessions/EarlyCommandBuffer.h"
#include "app/sessions/PendingLoginOutgoingSession.h"
#include "app/sessions/PendingLoginOutgoingSessionGroup.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Edition.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/IpcCommandDispatcher.h"
#include "tests/app/sessions/SessionManagementWorld.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxfuzz::session_management_fuzz {

namespace {

constexpr std::size_t kMaxCommands = 64;
constexpr std::uint8_t kClasses[] = {1, 2, 6};

// The channel's registration entry over one dispatcher per command class.
class FuzzCommandEndpoint : public oxinterprocessbase::IIpcCommandEndpoint {
 public:
  void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& types,
                                      const oxinterprocessbase::IpcCommandHandlerHandle& handle) override {
    auto& dispatcher = m_dispatchers[commandClass];
    if (!dispatcher) dispatcher = std::make_shared<oxinterprocessbase::IpcCommandDispatcher>();
    dispatcher->RegisterHandler(types, handle);
  }
  void Dispatch(const std::shared_ptr<oxhelper::BCommand>& command) {
    if (const auto it = m_dispatchers.find(command->GetCommandClass()); it != m_dispatchers.end()) {
      it->second->DispatchCommandInternal(command);
    }
  }

 private:
  std::map<std::uint8_t, std::shared_ptr<oxinterprocessbase::IpcCommandDispatcher>> m_dispatchers;
};

std::shared_ptr<oxsessionmanagement::PendingLoginOutgoingSession> Member(
    const std::shared_ptr<oxtest::sessions::TestSessionManager>& manager, std::int32_t id,
    const std::shared_ptr<oxshared::INetworkSideChannel>& channel) {
  auto param = oxshared::CConnectParam::Create(manager, 1, true);
  param->SetSessionID(id);
  param->SetMultiConnect(true);
  param->SetGroupNumber(4);
  return std::make_shared<oxsessionmanagement::PendingLoginOutgoingSession>(id, param, channel);
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint32_t previousEdition = oxhelper::GetEdition();
  oxhelper::SetEdition((data[0] & 1) != 0 ? 1 : 21);
  // Values stay in memory: these settings were never loaded from storage.
  UserSettingsInstance.Set(std::make_shared<oxgui::UserSettingsGUI>());

  oxtest::sessions::EntryJournal journal;
  std::set<std::int32_t> sessions{1, 2, 3, 4, 5, 6};
  {
    auto endpoint = std::make_shared<FuzzCommandEndpoint>();
    auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
    auto factories = std::make_shared<oxtest::sessions::TestFactoryRegister>();
    oxsessionmanagement::SessionManager::Collaborators collaborators;
    collaborators.logins = std::make_shared<oxshared::LoginManager>();
    collaborators.logins->CancelAll();  // no login threads: refused connections stay refused
    collaborators.commandEndpoint = endpoint;
    collaborators.channel = channel;
    auto manager = std::make_shared<oxtest::sessions::TestSessionManager>(nullptr, collaborators);
    manager->Initialise(factories);
    for (const std::uint32_t type : {1u, 2u, 3u, 4u, 6u, 7u}) factories->AddIncoming(type);
    factories->AddOutgoing(3);
    std::static_pointer_cast<oxtest::sessions::RecordingSessionFactory>(factories->incoming[1])->onCreate =
        [&manager, &journal](const std::shared_ptr<oxshared::CConnectParam>& param,
                             const std::shared_ptr<oxshared::CPseudoSocket>&) {
          manager->AddIncomingSession(
              std::make_shared<oxtest::sessions::JournalIncomingEntry>(param->GetSessionID(), journal));
        };
    for (const std::int32_t id : {1, 2, 3}) {
      manager->AddIncomingSession(std::make_shared<oxtest::sessions::JournalIncomingEntry>(id, journal));
    }
    manager->AddOutgoingSession(std::make_shared<oxtest::sessions::JournalOutgoingEntry>(4, journal));
    manager->AddOutgoingSession(Member(manager, 5, channel));
    manager->AddOutgoingSession(Member(manager, 6, channel));

    oxfuzz::SelectedCommands records(data + 1, size - 1, kMaxCommands);
    while (const auto record = records.Next()) {
      const auto& command = record->command;
      command->SetCommandClass(kClasses[record->selector % sizeof kClasses]);
      sessions.insert(command->GetParamInt(252).second);
      endpoint->Dispatch(command);

      if (manager->GetEarlyCommandBuffer().Size() > oxsessionmanagement::EarlyCommandBuffer::kMaxSessions) {
        __builtin_trap();
      }
      manager->ForEachOutgoingSession([](const oxsessionmanagement::ISessionManager::OutgoingEntryPtr& entry) {
        const auto group = std::dynamic_pointer_cast<oxsessionmanagement::PendingLoginOutgoingSessionGroup>(entry);
        if (group && !group->HasChildren()) __builtin_trap();
        return true;
      });
    }
    manager->Shutdown(1);
    manager->LeaveAllOutgoingSessions(false);
  }
  // The sockets the commands made stay registered process-wide until closed.
  for (const std::int32_t id : sessions) {
    if (const auto socket = oxshared::CPseudoSocket::Find(id)) socket->Close(false);
  }
  UserSettingsInstance.Reset();
  oxhelper::SetEdition(previousEdition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [data, size] { Run(data, size); });
}

}  // namespace oxfuzz::session_management_fuzz
