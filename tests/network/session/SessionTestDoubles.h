/*
 * These doubles append what they are called with to public containers, or answer with fixed
 * values, so that a test can run session code and then compare the containers. SessionWorld joins
 * the parts: the table is built over the recording hub and the stepping clock, the manager is
 * given the table's address, and the records it creates are filled by an initializer. ControlOf
 * and MeetingInfoOf turn a record's slots back into the recording types. Calls may come from other
 * threads, so the hub and most of the session control write under a public mutex that tests take
 * when they read.
 */
#pragma once
// Doubles for the session-record tests: a recording hub of the terminal
// server, recording session-control and meeting-information members, an
// initializer that fills those slots before the product's members, a process
// connector with a process ID, and a UTC clock whose waits pass at once and
// are recorded.

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "ipc/CProcessConnector.h"
#include "network/session/CTerminalServer.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"

namespace oxtest::sessiontest {

// The mutex is a plain std::mutex and each override locks it. A test that holds it to read must
// release it before it calls anything that ends in this hub on the same thread.
class RecordingTerminalHub : public oxnetwork::ITerminalServerHub {
 public:
  struct Sent {
    std::shared_ptr<oxhelper::BCommand> command;
    std::uint32_t mask;
    std::int32_t osSession;
  };
  bool SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask,
                   std::int32_t osSession) override {
    std::lock_guard lock(mutex);
    // The shared pointer is kept, not a copy of the command, so a change made to the command after
    // the send shows in the record too.
    sent.push_back({command, mask, osSession});
    // The hub reports success for each command, so the callers' path for a failed send is not
    // reached with this double.
    return true;
  }
  void ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t osSession) override {
    std::lock_guard lock(mutex);
    messageBoxes.emplace_back(text, caption, osSession);
  }
  void SetIgnoreNextAutoLock(bool flag) override {
    std::lock_guard lock(mutex);
    ignoreNextAutoLock.push_back(flag);
  }
  void SetWendrakeIDforSession(std::uint32_t id, std::int32_t osSession) override {
    std::lock_guard lock(mutex);
    deviceIds.emplace_back(id, osSession);
  }
  void SetDisconnectExpected(std::int32_t osSession, std::uint32_t type, bool expected) override {
    std::lock_guard lock(mutex);
    // The session comes first in this tuple but second in deviceIds, as each follows the argument
    // order of its own method.
    disconnectExpected.emplace_back(osSession, type, expected);
  }
  void SendToConfigurationHub(const std::shared_ptr<oxhelper::BCommand>& command) override {
    std::lock_guard lock(mutex);
    configuration.push_back(command);
  }

  std::mutex mutex;
  std::vector<Sent> sent;
  std::vector<std::tuple<std::wstring, std::wstring, std::int32_t>> messageBoxes;
  std::vector<bool> ignoreNextAutoLock;
  std::vector<std::pair<std::uint32_t, std::int32_t>> deviceIds;
  std::vector<std::tuple<std::int32_t, std::uint32_t, bool>> disconnectExpected;
  std::vector<std::shared_ptr<oxhelper::BCommand>> configuration;
};

class RecordingSessionControl : public oxnetwork::ISessionControl {
 public:
  using ISessionControl::ISessionControl;
  void StartIncomingSession(const oxhelper::IBuddy::tSmartAccess& access, const oxhelper::CByteArrayWrapper&,
                            std::optional<std::int32_t> terminalServerUser) override {
    std::lock_guard lock(mutex);
    // The byte array passed in is not recorded. A test can check the access and the user of a
    // start, but not that argument.
    starts.emplace_back(access, terminalServerUser);
  }
  void EndSession(std::int32_t reason) override {
    std::lock_guard lock(mutex);
    ends.push_back(reason);
  }
  // The test sets it (an end asked for while a set-up was pending).
  bool IsEndRequested() const override { return endRequested.load(); }
  // Atomic because IsEndRequested reads it without the mutex: a test may set it while another
  // thread is asking.
  std::atomic<bool> endRequested{false};
  void FinishSession() override {
    std::lock_guard lock(mutex);
    ++finishes;
  }
  void SetTimeout(std::uint32_t seconds) override {
    std::lock_guard lock(mutex);
    timeouts.push_back(seconds);
  }
  void PartnerReconnect(const oxhelper::ParticipantIdentifier& partner, std::int32_t state) override {
    std::lock_guard lock(mutex);
    // The pair holds the state first and the partner second, the reverse of the argument order.
    reconnects.emplace_back(state, partner);
  }
  // This method and JoinMeeting append without taking the mutex. Holding the mutex while reading
  // processTypes or joins therefore orders nothing; the calls must have finished, or run on the
  // reading thread.
  void UpdateProcessType(std::uint32_t type) override { processTypes.push_back(type); }
  void JoinMeeting(std::int32_t joinMode) override { joins.push_back(joinMode); }
  void StartMeetingSession(std::int32_t joinMode) override {
    std::lock_guard lock(mutex);
    meetingStarts.push_back(joinMode);
  }
  void SetSessionTimeout(std::uint32_t seconds) override {
    std::lock_guard lock(mutex);
    sessionTimeouts.push_back(seconds);
  }
  // Members the routing handler's strand writes: read them under the mutex.
  std::mutex mutex;
  std::vector<std::pair<oxhelper::IBuddy::tSmartAccess, std::optional<std::int32_t>>> starts;
  std::vector<std::int32_t> ends;
  int finishes = 0;
  std::vector<std::uint32_t> timeouts;
  std::vector<std::pair<std::int32_t, oxhelper::ParticipantIdentifier>> reconnects;
  std::vector<std::uint32_t> processTypes;
  std::vector<std::int32_t> joins;
  std::vector<std::int32_t> meetingStarts;
  std::vector<std::uint32_t> sessionTimeouts;
};

class RecordingMeetingInfo : public oxnetwork::IMeetingInfo {
 public:
  using IMeetingInfo::IMeetingInfo;
  void SendMeetingState(std::int32_t state) override { states.push_back(state); }
  // Stored by value, because the reference belongs to the caller and need not outlive the call.
  void ReceivedMeetingInfo(oxhelper::BCommand& command) override { infos.push_back(command); }
  std::vector<std::int32_t> states;
  std::vector<oxhelper::BCommand> infos;
};

// Lets the product's initializer make the members, then puts the recording
// session control (replacing the product's) and meeting information in.
class TestInitializer : public oxnetwork::OXSessionInfoInitializeriOS {
 public:
  void CreateMembers(oxnetwork::OXSessionInformation& session, bool noParticipantManager) override {
    // The base call has to stay first. It makes the product's members, and if it ran last it would
    // put the product's session control over the recording one. The assignments below release what
    // the slot held before, so no pointer to that earlier control may be kept.
    OXSessionInfoInitializeriOS::CreateMembers(session, noParticipantManager);
    session.sessionControl = std::make_unique<RecordingSessionControl>(session);
    session.meetingInformation = std::make_unique<RecordingMeetingInfo>(session);
  }
};

// The cast is unchecked. It holds only for records whose slot was filled by TestInitializer or by
// another initializer that puts this same type in; for a record made by other initializers the
// behaviour is undefined. The slot must not be null either. The same goes for MeetingInfoOf.
inline RecordingSessionControl& ControlOf(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingSessionControl&>(*session.sessionControl);
}
inline RecordingMeetingInfo& MeetingInfoOf(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingMeetingInfo&>(*session.meetingInformation);
}

// Only the process ID carries information. A sent command is dropped and reported as sent, nothing
// is ever received, and there is no strand, so callers have to cope with an empty optional.
class FakeProcess final : public oxhelper::CProcessConnector {
 public:
  explicit FakeProcess(std::int32_t processId) : CProcessConnector({}) { SetProcessID(processId); }
  bool Send(const oxhelper::BCommand&) override { return true; }
  std::shared_ptr<oxhelper::BCommand> ReceiveCommand() override { return nullptr; }
  void Stop() override {}
  void CloseConnection(int) override {}
  int GetConnectionType() const override { return 0; }
  std::optional<Strand> GetStrand() const override { return std::nullopt; }
};

// Every wait passes its whole duration at once (on both readings); the waits
// are recorded. Set steps the wall clock alone.
class SteppingUtcClock : public oxhelper::IUtcClock {
 public:
  boost::posix_time::ptime Now() const override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  boost::posix_time::time_duration SteadyNow() const override {
    std::lock_guard lock(m_mutex);
    return m_steady;
  }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&,
               const boost::posix_time::time_duration& remaining) const override {
    // The condition variable and the caller's lock are left alone: the lock stays held, so no
    // other thread can change what it guards during the wait. A 5 second wait begun at 12:00:00
    // returns at once with Now at 12:00:05, the steady reading 5 seconds further and 5000 added to
    // waits. A loop that waits for a deadline thus ends without real time passing.
    std::lock_guard lock(m_mutex);
    m_now += remaining;
    m_steady += remaining;
    waits.push_back(remaining.total_milliseconds());
  }
  void Set(const boost::posix_time::ptime& now) {
    std::lock_guard lock(m_mutex);
    m_now = now;
  }
  // Time passes: both readings move.
  void Pass(const boost::posix_time::time_duration& by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
    m_steady += by;
  }

  // In milliseconds. It is written under the private m_mutex, which a test cannot take, so read it
  // once the waiting code has finished. It is mutable, like the two readings, because WaitFor is
  // const.
  mutable std::vector<long> waits;

 private:
  mutable std::mutex m_mutex;
  mutable boost::posix_time::ptime m_now = boost::posix_time::time_from_string("2026-03-01 12:00:00");
  mutable boost::posix_time::time_duration m_steady = boost::posix_time::hours(3);
};

// A table over a recording hub and a manager over the table whose records get
// the recording members (or those of the initializers given).
struct SessionWorld {
  // The lambda given to the table reads manager through this, and manager is still empty while the
  // table is being built; it may be called only after the body has assigned it. Since the lambda
  // keeps this and the manager gets the address of table, a SessionWorld has to stay where it was
  // built: a copy or a move would still refer to the old object.
  explicit SessionWorld(oxnetwork::SessionInitializerFactory initializers = {})
      : hub(std::make_shared<RecordingTerminalHub>()),
        clock(std::make_shared<SteppingUtcClock>()),
        table(hub, clock, [this] { return manager->GetOSSessionControl(); }) {
    oxnetwork::OXSessionInformationManager::Options options;
    options.terminalServer = &table;
    // An empty factory, the default argument, selects TestInitializer. A test that passes its own
    // factory must have it install the recording types if it wants to use ControlOf or
    // MeetingInfoOf.
    options.initializers =
        initializers ? std::move(initializers)
                     : oxnetwork::SessionInitializerFactory(
                           [] { return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new TestInitializer()); });
    manager = oxnetwork::OXSessionInformationManager::Create(std::move(options));
  }

  // A record in the OS session, of the kind.
  std::shared_ptr<oxnetwork::OXSessionInformation> Session(std::int32_t osSession, std::int32_t kind = 2) {
    auto session = manager->CreateSessionInformation(0, 0, false);
    // The record already exists when these two fields are set, so anything the manager does at
    // creation runs before they hold the test's values.
    session->osSessionId = osSession;
    session->sessionKind = kind;
    return session;
  }

  // The order of the members matters. The table's initializer uses hub and clock, so both come
  // before it. On destruction the manager's pointer is released first, before the table it was
  // given the address of; a test that keeps its own pointer to the manager undoes that order.
  std::shared_ptr<RecordingTerminalHub> hub;
  std::shared_ptr<SteppingUtcClock> clock;
  oxnetwork::CTerminalServer table;
  std::shared_ptr<oxnetwork::OXSessionInformationManager> manager;
};

}  // namespace oxtest::sessiontest
