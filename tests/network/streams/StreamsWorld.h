#pragma once
// The world of the tests of a session's senders and receivers and of the
// routing handler: ControlWorld (a session table, the hub of the command
// channel with a GUI process, remote sessions with role carriers, a manual
// clock) whose records get the product's senders and receivers, direction
// control, carrier control and the IPC handler over recording doubles of
// every other member (session control included, which records what it is
// asked). The OX command receiver keeps times on the world's stepping clock.
// Without the test framework, so that the benchmark and the fuzz target use
// it too.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/OXCommandReceiver.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "transport/session/IRemoteSender.h"

namespace oxtest::streamstest {

// The legacy data channel's sender: records what it is handed.
class RecordingLegacySender : public oxnetwork::ILegacyDataSender {
 public:
  using ILegacyDataSender::ILegacyDataSender;
  void SendDataCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    std::lock_guard lock(mutex);
    commands.push_back(*command);
  }
  void Start() override {
    std::lock_guard lock(mutex);
    ++starts;
  }
  void SendRawData(const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass) override {
    std::lock_guard lock(mutex);
    raw.emplace_back(bytes, priorityClass);
  }
  void SetBandwidthLimit(std::uint32_t bytesPerSecond) override {
    std::lock_guard lock(mutex);
    bandwidthLimits.push_back(bytesPerSecond);
  }
  int Starts() {
    std::lock_guard lock(mutex);
    return starts;
  }
  std::mutex mutex;
  std::vector<std::uint32_t> bandwidthLimits;
  std::vector<oxhelper::BCommand> commands;
  std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> raw;
  int starts = 0;
};

class RecordingMeetingAuthentication : public oxnetwork::IMeetingAuthentication {
 public:
  using IMeetingAuthentication::IMeetingAuthentication;
  void Received_RequestAuthentication(oxhelper::BCommand& command) override { calls.emplace_back("request", command); }
  void Received_AuthenticationResult(oxhelper::BCommand& command) override { calls.emplace_back("result", command); }
  void Received_ConferenceInfo(oxhelper::BCommand& command) override { calls.emplace_back("conference", command); }
  void ReceivedDirectedData(const oxhelper::CCommand& command) override { directed.push_back(command); }
  std::vector<std::pair<std::string, oxhelper::BCommand>> calls;
  std::vector<oxhelper::CCommand> directed;
};

class RecordingMeetingRouterAuthentication : public oxnetwork::IMeetingRouterAuthentication {
 public:
  using IMeetingRouterAuthentication::IMeetingRouterAuthentication;
  void Received_RouterAuthentication(oxhelper::BCommand& command) override { commands.push_back(command); }
  std::vector<oxhelper::BCommand> commands;
};

class RecordingBandwidthTest : public oxnetwork::IBandwidthTestMember {
 public:
  using IBandwidthTestMember::IBandwidthTestMember;
  void Received_RouterBandwidthResults(oxhelper::BCommand& command) override { commands.push_back(command); }
  std::vector<oxhelper::BCommand> commands;
};

class RecordingMetricsCollector : public oxnetwork::INetworkMetricsCollector {
 public:
  using INetworkMetricsCollector::INetworkMetricsCollector;
  void SubscribeRemoteSession(const std::shared_ptr<oxasiolib::IRemoteSession>& session) override {
    std::lock_guard lock(mutex);
    subscribed.push_back(session);
  }
  std::uint32_t GetSmoothedValue(oxhelper::CarrierType) override { return 0; }
  std::mutex mutex;
  std::vector<std::weak_ptr<oxasiolib::IRemoteSession>> subscribed;
};

// The transport tests' recording remote sender (keeps every send's handlers).
using transporttest::RecordingRemoteSender;

// Doubles for every member but the senders and receivers, direction and
// carrier control, the connection guard (over the world's table) and the IPC
// handler; a recording session control replaces the product's.
class StreamsInitializer : public oxnetwork::OXSessionInfoInitializeriOS {
 public:
  StreamsInitializer(sessiontest::ControlMembersOptions options, std::shared_ptr<oxhelper::IUtcClock> clock)
      : m_options(std::move(options)), m_clock(std::move(clock)) {}
  void CreateMembers(oxnetwork::OXSessionInformation& session, bool noParticipantManager) override {
    session.legacyDataCmdSender = std::make_unique<RecordingLegacySender>(session);
    session.legacyDataCmdReceiver = std::make_unique<sessiontest::RecordingLegacyReceiver>(session);
    session.participantManager = std::make_unique<sessiontest::RecordingParticipantManager>(session);
    session.streamManager = std::make_unique<sessiontest::RecordingStreamManager>(session);
    session.pseudoRoutableCmdHandler = std::make_unique<sessiontest::RecordingPseudoRouter>(session);
    session.sessionStatistics = std::make_unique<sessiontest::RecordingSessionStatistics>(session);
    session.consoleHandler = std::make_unique<sessiontest::RecordingConsoleHandler>(session);
    session.meetingAuthentication = std::make_unique<RecordingMeetingAuthentication>(session);
    session.meetingRouterAuthentication = std::make_unique<RecordingMeetingRouterAuthentication>(session);
    session.bandwidthTest = std::make_unique<RecordingBandwidthTest>(session);
    session.networkMetricsCollector = std::make_unique<RecordingMetricsCollector>(session);
    session.connectionGuard = std::make_unique<oxnetwork::LocalConnectionGuard>(session, m_options.guard);
    session.oxCommandReceiver = std::make_unique<oxnetwork::OXCommandReceiver>(session, m_clock);
    OXSessionInfoInitializeriOS::CreateMembers(session, noParticipantManager);
    session.sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(session);
    session.meetingInformation = std::make_unique<sessiontest::RecordingMeetingInfo>(session);
  }

 private:
  const sessiontest::ControlMembersOptions m_options;
  const std::shared_ptr<oxhelper::IUtcClock> m_clock;
};

// ControlWorld with StreamsInitializer's records.
class StreamsWorld : public sessiontest::ControlWorld {
 public:
  StreamsWorld()
      : ControlWorld(
            oxnetwork::DirectionControl::kMaxHeldBytes,
            [clock = utcClock](const sessiontest::ControlMembersOptions& options) {
              return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new StreamsInitializer(options, clock));
            }) {}

  // Made before the base so that the initializers can take it.
  static inline std::shared_ptr<sessiontest::SteppingUtcClock> utcClock =
      std::make_shared<sessiontest::SteppingUtcClock>();
};

// The doubles of a record made by StreamsInitializer.
inline RecordingLegacySender& LegacySender(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingLegacySender&>(*session.legacyDataCmdSender);
}
inline sessiontest::RecordingSessionControl& SessionControlOf(const oxnetwork::OXSessionInformation& session) {
  return static_cast<sessiontest::RecordingSessionControl&>(*session.sessionControl);
}
inline RecordingMeetingAuthentication& MeetingAuthenticationOf(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingMeetingAuthentication&>(*session.meetingAuthentication);
}
inline RecordingMetricsCollector& MetricsOf(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingMetricsCollector&>(*session.networkMetricsCollector);
}

}  // namespace oxtest::streamstest
