#pragma once
// What the session-management tests share: a session manager of the test
// (the application's four operations answered plainly), a register of
// recording session factories, and a recorder of the hub's session events
// with every property as it was stored (kind and value).

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/sessions/IAbstractSessionFactory.h"
#include "app/sessions/ISessionFactory.h"
#include "app/sessions/SessionManager.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventValues.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/CPseudoSocket.h"
#include "network/session/CConnectParam.h"

namespace oxtest::sessions {

// GetSharedSelf relies on shared_from_this, so an instance must be owned by a shared_ptr before
// the manager asks for itself. One on the stack would make that call throw std::bad_weak_ptr.
class TestSessionManager : public oxsessionmanagement::SessionManager,
                           public std::enable_shared_from_this<TestSessionManager> {
 public:
  using SessionManager::SessionManager;
  std::shared_ptr<void> GetExtensionObject() override { return nullptr; }
  bool CreateMeetingSession(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                            const std::shared_ptr<oxshared::CConnectParam>& param) override {
    // Holds the socket and parameters by shared pointer, so they stay alive for the check. The
    // answer is false although the call was recorded, so the caller is told that no meeting came
    // about.
    meetings.push_back({socket, param});
    return false;
  }
  void HandleIncomingConnection(const std::shared_ptr<oxhelper::BCommand>& command) override {
    incomingConnections.push_back(command);
  }
  std::shared_ptr<oxsessionmanagement::ISessionManager> GetSharedSelf() override { return shared_from_this(); }

  struct Meeting {
    std::shared_ptr<oxshared::CPseudoSocket> socket;
    std::shared_ptr<oxshared::CConnectParam> param;
  };
  // Neither this list nor the next has a lock. A test whose calls arrive on another thread must
  // let that thread finish before it reads them.
  std::vector<Meeting> meetings;
  std::vector<std::shared_ptr<oxhelper::BCommand>> incomingConnections;
};

// A manager with its own login registry, initialised without parts.
inline std::shared_ptr<TestSessionManager> MakeBareManager() {
  oxsessionmanagement::SessionManager::Collaborators collaborators;
  collaborators.logins = std::make_shared<oxshared::LoginManager>();
  auto manager = std::make_shared<TestSessionManager>(oxencrypt::CreateRandomSource(), collaborators);
  // Has to follow make_shared: during construction no shared_ptr owns the object yet and
  // shared_from_this would throw.
  manager->Initialise();
  return manager;
}

// Records what it is asked to build; `onCreate` runs inside CreateSession.
class RecordingSessionFactory : public oxbasesession::ISessionFactory {
 public:
  struct Call {
    std::shared_ptr<oxshared::CConnectParam> param;
    std::shared_ptr<oxshared::CPseudoSocket> socket;
    // Weak, unlike the other two, so the record does not keep the channel alive.
    std::weak_ptr<oxshared::INetworkSideChannel> channel;
  };

  explicit RecordingSessionFactory(std::uint32_t type) : m_type(type) {}
  std::uint32_t GetSessionType() const override { return m_type; }
  void CreateSession(const std::shared_ptr<oxshared::CConnectParam>& param,
                     const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                     const std::weak_ptr<oxshared::INetworkSideChannel>& channel) override {
    {
      // The lock covers the append alone and is released before onCreate runs. The callback can
      // then read Calls() or create another session; with this non-recursive mutex still held,
      // either would block. The record already contains the current call by that time.
      std::lock_guard lock(m_mutex);
      m_calls.push_back({param, socket, channel});
    }
    if (onCreate) onCreate(param, socket);
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    // Returned as a copy, because a reference would be read after the lock is gone.
    return m_calls;
  }

  // Read without the lock, so it should be set before sessions are created from other threads.
  std::function<void(const std::shared_ptr<oxshared::CConnectParam>&, const std::shared_ptr<oxshared::CPseudoSocket>&)>
      onCreate;

 private:
  const std::uint32_t m_type;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

class TestFactoryRegister : public oxbasesession::IAbstractSessionFactory {
 public:
  // An unknown type yields null and does not create a factory. The two directions have separate
  // maps, so a type added as incoming is still missing as outgoing.
  std::shared_ptr<oxbasesession::ISessionFactory> GetIncomingSessionFactory(std::uint32_t type) const override {
    const auto it = incoming.find(type);
    return it == incoming.end() ? nullptr : it->second;
  }
  std::shared_ptr<oxbasesession::ISessionFactory> GetOutgoingSessionFactory(std::uint32_t type) const override {
    const auto it = outgoing.find(type);
    return it == outgoing.end() ? nullptr : it->second;
  }
  // Adding a type again replaces its factory in the map. The pointer returned earlier keeps its
  // record but gets no further calls through this register.
  std::shared_ptr<RecordingSessionFactory> AddIncoming(std::uint32_t type) {
    auto factory = std::make_shared<RecordingSessionFactory>(type);
    incoming[type] = factory;
    return factory;
  }
  std::shared_ptr<RecordingSessionFactory> AddOutgoing(std::uint32_t type) {
    auto factory = std::make_shared<RecordingSessionFactory>(type);
    outgoing[type] = factory;
    return factory;
  }

  std::map<std::uint32_t, std::shared_ptr<oxbasesession::ISessionFactory>> incoming;
  std::map<std::uint32_t, std::shared_ptr<oxbasesession::ISessionFactory>> outgoing;
};

// One property as it was stored: "i:5" (int32), "u:5" (unsigned), "s:text".
inline std::string PropertyText(const oxshared::CEventProperties& properties, std::int32_t id) {
  const std::shared_ptr<oxshared::IEventValue> value = properties.GetValue(id);
  if (!value) return "-";
  switch (value->GetKind()) {
    case oxshared::EventValueKindInt:
      return "i:" + std::to_string(properties.GetInt(id));
    case oxshared::EventValueKindUInt:
      return "u:" + std::to_string(properties.GetUInt(id));
    case oxshared::EventValueKindString: {
      const std::wstring text = properties.GetString(id);
      // Narrows character by character. That keeps ASCII text intact but not characters beyond the
      // range of char, so expected strings should stay within ASCII.
      return "s:" + std::string(text.begin(), text.end());
    }
    default:
      return "kind " + std::to_string(value->GetKind());
  }
}

// The process hub's events of the given types, each as its type and the
// listed properties: "1014 1000=i:9 1013=i:1 1014=i:2".
class SessionEventRecorder {
 public:
  // The slots capture this and append to its members. The IDs are printed in the order given here,
  // whatever order the properties were set in, so expected lines must follow that order.
  SessionEventRecorder(const std::vector<oxshared::eEventType>& types, std::vector<std::int32_t> ids) : m_ids(std::move(ids)) {
    for (const oxshared::eEventType type : types) {
      m_connections.emplace_back(oxshared::CEventHub::GetInstance()->ConnectEvent(
          type, [this](oxshared::eEventType fired, const std::shared_ptr<oxshared::CEventProperties>& properties) {
            // The line is put together before the lock is taken, so the mutex is held for the
            // append only. An event lacking property 1013 still prints it, as "1013=-".
            std::string line = std::to_string(static_cast<int>(fired));
            for (const std::int32_t id : m_ids) {
              line += " " + std::to_string(id) + "=" + PropertyText(*properties, id);
            }
            std::lock_guard lock(m_mutex);
            m_events.push_back(line);
          }));
    }
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }

 private:
  const std::vector<std::int32_t> m_ids;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
  // Comes last so that it is destroyed first: the slots are disconnected before the list and mutex
  // they use are gone.
  std::vector<boost::signals2::scoped_connection> m_connections;
};

// Fires a state change of a stateful session on the process hub.
inline void FireStateChange(std::int32_t sessionId, std::int32_t state) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, sessionId);
  properties->SetInt(oxshared::EventParam::StatefulSessionState, state);
  oxshared::CEventHub::GetInstance()->FireEvent(oxshared::EventStatefulSessionStateChanged, properties);
}

// What the entries were asked to do, in order ("end in 5 1", "end out 5 1").
struct EntryJournal {
  // Several entries share one journal, which keeps their lines in the order of the calls across
  // entries.
  void Add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class JournalIncomingEntry : public oxsessionmanagement::IIncomingSessionEntry {
 public:
  // The entry keeps a reference, so the journal must outlive every use of the entry.
  JournalIncomingEntry(std::int32_t id, EntryJournal& journal) : id(id), journal(journal) {}
  oxbasesession::SessionType GetSessionType() const override { return 4; }
  std::int32_t GetSessionID() const override { return id; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return nullptr; }
  // The line is written before the preset answer is returned, so a refused command leaves a trace
  // as well. A class 2 type 21 command to entry 5 gives "in 5 gets 2/21".
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    journal.Add("in " + std::to_string(id) + " gets " + std::to_string(command->GetCommandClass()) + "/" +
                std::to_string(command->GetCommandType()));
    return answer;
  }
  void End(std::int32_t reason) override { journal.Add("end in " + std::to_string(id) + " " + std::to_string(reason)); }
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return nullptr; }
  oxsessionmanagement::SessionState GetState() const override { return oxsessionmanagement::SessionState::Running; }
  // Leaves no line, so a take-over cannot be seen in this journal.
  void TakeOver(const std::shared_ptr<IIncomingSessionEntry>&) override {}

  std::int32_t id;
  EntryJournal& journal;
  bool answer = true;
};

class JournalOutgoingEntry : public oxsessionmanagement::IOutgoingSessionEntry {
 public:
  JournalOutgoingEntry(std::int32_t id, EntryJournal& journal) : id(id), journal(journal) {}
  std::int32_t GetSessionType() const override { return 1; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return param; }
  std::int32_t GetSessionID() const override { return id; }
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    journal.Add("out " + std::to_string(id) + " gets " + std::to_string(command->GetCommandClass()) + "/" +
                std::to_string(command->GetCommandType()));
    return true;
  }
  void End(std::int32_t reason) override { journal.Add("end out " + std::to_string(id) + " " + std::to_string(reason)); }
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return nullptr; }
  oxsessionmanagement::SessionState GetState() const override { return oxsessionmanagement::SessionState::Pending; }
  void TakeOver(const std::shared_ptr<IOutgoingSessionEntry>&) override {}
  // Fires the same signal that ConnectClosed hands out, which lets a test play the closing of a
  // session.
  void NotifyClosed(bool flag) override { closed(flag); }
  boost::signals2::connection ConnectClosed(const ClosedSignal::slot_type& slot) override { return closed.connect(slot); }
  bool IsSpecialEntry() const override { return false; }
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> GetLoginObject() const override { return nullptr; }

  std::int32_t id;
  EntryJournal& journal;
  // Null until a test sets it; GetConnectParam returns it as it is.
  std::shared_ptr<oxshared::CConnectParam> param;
  ClosedSignal closed;
};

}  // namespace oxtest::sessions
