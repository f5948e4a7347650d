#pragma once
// The world of the persistent participant manager's tests: ControlWorld (a
// session table, the hub of the command channel with a scripted GUI process,
// a manual clock) whose records get the product's persistent participant
// manager (with its tables in reach), the product's OX command receiver and
// IPC handler, and recording meeting and meeting-authentication senders. The
// IPC handler reaches the hub through a gate that counts every command it
// sends and can hold one of them, so that a test can act while a transfer is
// being delivered. Without the test framework, so that the benchmark and the
// fuzz target use it too.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/participants/CPersistentParticipantManager.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/OXCommandReceiver.h"
#include "participants/CParticipant.h"
#include "participants/ParticipantRole.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/support/MutexProbe.h"

namespace oxtest::participantstest {

// The persistent manager with its mutex, tables and pending list in reach.
class InspectableManager : public oxnetwork::CPersistentParticipantManager {
 public:
  using CPersistentParticipantManager::CPersistentParticipantManager;
  using CParticipantManagerBase::Tables;

  Tables Snapshot() const {
    std::lock_guard lock(m_mutex);
    return GetTablesLocked();
  }
  std::vector<oxhelper::BCommand> PendingAdds() { return GetPendingParticipantsList().GetPendingAddCommands(); }
  // Another thread tries the mutex: false while this manager holds it.
  bool LockIsFree() const { return IsFreeForAnotherThread(m_mutex); }
};

// Passed once for every command the IPC handlers send. It may hold one send
// (counted from 1) on its thread until released.
class SendGate {
 public:
  void Pass() {
    std::function<void()> probe;
    {
      std::unique_lock lock(m_mutex);
      probe = onSend;
      ++m_passed;
      if (m_passed == m_holdAt) {
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
      }
    }
    if (probe) probe();
  }
  void HoldAt(std::size_t send) {
    std::lock_guard lock(m_mutex);
    m_holdAt = m_passed + send;
    m_held = false;
    m_released = false;
  }
  void WaitUntilHeld() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  std::size_t Passed() const {
    std::lock_guard lock(m_mutex);
    return m_passed;
  }
  // Runs on the sending thread after each pass (set before sends start).
  std::function<void()> onSend;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_passed = 0;
  std::size_t m_holdAt = 0;
  bool m_held = false;
  bool m_released = false;
};

class ParticipantsInitializer : public sessiontest::ControlInitializer {
 public:
  ParticipantsInitializer(sessiontest::ControlMembersOptions options, std::shared_ptr<SendGate> gate)
      : ControlInitializer(std::move(options)), m_gate(std::move(gate)) {}
  void CreateMembers(oxnetwork::OXSessionInformation& session, bool noParticipantManager) override {
    session.ipcHandler = std::make_unique<oxnetwork::IPCHandlerMember>(session, [gate = m_gate] {
      gate->Pass();
      return oxnetwork::GetInterProcessNetwork();
    });
    ControlInitializer::CreateMembers(session, noParticipantManager);
    session.oxCommandReceiver = std::make_unique<oxnetwork::OXCommandReceiver>(session);
    session.participantManager.reset();
    if (!noParticipantManager) session.participantManager = std::make_unique<InspectableManager>(session);
  }

 private:
  const std::shared_ptr<SendGate> m_gate;
};

// Made before the world so that its initializers can take it.
struct GateHolder {
  std::shared_ptr<SendGate> gate = std::make_shared<SendGate>();
};

class ParticipantsWorld : private GateHolder, public sessiontest::ControlWorld {
 public:
  ParticipantsWorld()
      : ControlWorld(oxnetwork::DirectionControl::kMaxHeldBytes,
                     [gate = GateHolder::gate](const sessiontest::ControlMembersOptions& options) {
                       return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(
                           new ParticipantsInitializer(options, gate));
                     }) {}

  using GateHolder::gate;

  // A record of the session ID in the OS session, served by the GUI process,
  // with this device's participant (device number, session ID).
  std::shared_ptr<oxnetwork::OXSessionInformation> Session(std::uint32_t sessionId, std::int32_t device = kDevice) {
    auto session = sessions->manager->CreateSessionInformation(sessionId, 0, false);
    session->osSessionId = osSession;
    session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
    session->description = L"Device";
    if (device != 0) {
      session->participantManager->SetMyParticipantIdentifier(
          oxhelper::ParticipantIdentifier::FromClientAndSession(device, static_cast<std::int32_t>(session->sessionId)),
          session->sessionId);
    }
    return session;
  }

  // The GUI's commands for the session (parameter 252), in order.
  std::vector<oxhelper::BCommand> GuiReceived(const oxnetwork::OXSessionInformation& session) {
    Pump();
    std::vector<oxhelper::BCommand> received;
    for (const auto& command : gui->Received()) {
      if (command->GetParamUInt(252).second == session.sessionId) received.push_back(*command);
    }
    return received;
  }

  static constexpr std::int32_t kDevice = 100000001;
  static constexpr std::int32_t kPartner = 100000002;
};

inline InspectableManager& Manager(const oxnetwork::OXSessionInformation& session) {
  return static_cast<InspectableManager&>(*session.participantManager);
}

// A participant-manager command of a code as a peer or process sends it.
inline oxhelper::BCommand PM(std::uint8_t code, std::int32_t state) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(11);
  command.AddParamByte(100, code);
  command.AddParamInt(101, state);
  command.AddParamInt(4, 0);
  return command;
}

// A participant's record command as the stream manager hands it over (a join
// or a participant-added command).
inline oxhelper::BCommand Join(const oxhelper::ParticipantIdentifier& participant, std::int32_t roles,
                               const std::wstring& name) {
  const oxhelper::CParticipant record(participant, roles, name, std::nullopt, false, 2, {}, 4, std::string());
  oxhelper::BCommand command = record.GetCommand();
  command.AddParamInt(4, 0);
  return command;
}

// "class/type", with ":code" for a participant-manager command and
// ":setting" for a meeting setting.
inline std::string Label(const oxhelper::BCommand& command) {
  std::string label =
      std::to_string(command.GetCommandClass()) + "/" + std::to_string(static_cast<int>(command.GetCommandType()));
  if (command.GetCommandClass() == 6 && command.GetCommandType() == 11) {
    const std::uint8_t code = command.GetParamByte(100).second;
    label += ":" + std::to_string(code);
    if (code == 245) label += ":" + std::to_string(command.GetParamInt(160).second);
  }
  return label;
}

// The labels with every run of equal labels given once.
inline std::vector<std::string> Runs(const std::vector<oxhelper::BCommand>& commands) {
  std::vector<std::string> runs;
  for (const auto& command : commands) {
    const std::string label = Label(command);
    if (runs.empty() || runs.back() != label) runs.push_back(label);
  }
  return runs;
}

// The wire form of the command as the manager built it: without the command
// ID the channel stamps.
inline std::string BareHex(oxhelper::BCommand command) {
  command.RemoveParam(255);
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  static const char* const digits = "0123456789ABCDEF";
  std::string hex;
  for (std::uint32_t i = 0; i < bytes.first; ++i) {
    if (i != 0) hex += ' ';
    hex += digits[bytes.second.get()[i] >> 4];
    hex += digits[bytes.second.get()[i] & 15];
  }
  return hex;
}

}  // namespace oxtest::participantstest
