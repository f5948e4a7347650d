/*
 * Lets a test drive the hub with no real network around it. SetUp builds the settings, the manual
 * clock, the text store and the hub on one io_context, then hands the hub a set of doubles through
 * RegisterCollaborators. Most doubles append what they receive to public vectors and answer from
 * public fields that the test sets beforehand, and several share one CallLog so that the order of
 * calls across them can be checked. A test connects a scripted client, sends commands, calls Pump
 * to run the queued handlers, and then reads the vectors. TearDown stops the hub and pumps once
 * more while the doubles still exist.
 */
#pragma once
// A network-side hub on a private io_context and a manual clock, with
// recording doubles of every part it calls, and scripted clients that connect
// to it. Shared by the hub's test files.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/bandwidth/IStatisticsEventSender.h"
#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ExpiringTextStore.h"
#include "ipc/IPCHandler.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxtest {

using HubCommand = std::shared_ptr<oxhelper::BCommand>;
using HubConnector = std::shared_ptr<oxhelper::CProcessConnector>;

// Queries ignore the session they are asked about and return one public field, so a test sets a
// single answer for all sessions. Notifications are appended in call order.
class RecordingTerminalServer : public oxnetwork::ITerminalServer {
 public:
  void AddGuiSession(std::int32_t session) override { guiSessions.push_back(session); }
  void ProcessConnected(const HubConnector& connector, std::int32_t session, std::uint32_t type,
                        const oxnetwork::ChannelClientDescription& description) override {
    // Keeps the process ID and not the connector, so this record does not prolong the connector's
    // life. The description is overwritten by each call, so it belongs to the last entry of
    // connected.
    connected.emplace_back(connector->GetProcessID(), session, type);
    lastDescription = description;
  }
  void SendStatusInfo(std::int32_t session, bool toGui, bool toDesktop) override {
    statusInfo.emplace_back(session, toGui, toDesktop);
  }
  oxhelper::WendrakeID GetWendrakeIDOfSession(std::int32_t) override { return deviceId; }
  std::int32_t GetProcessIdOfType(std::int32_t, std::uint32_t) override { return desktopProcessId; }
  bool IsLogoffPending(std::int32_t) override { return logoffPending; }
  bool IsRebootPending(std::int32_t) override { return rebootPending; }
  void ProcessTerminated(std::int32_t pid) override { terminated.push_back(pid); }
  void SetSessionValue(std::int32_t session, std::int32_t value) override { sessionValues.emplace_back(session, value); }
  std::int32_t GetActiveUserSession() override { return activeUserSession; }

  // Tests expect this value as the sender of commands that the hub passes on for session 0.
  oxhelper::WendrakeID deviceId = 123456789;
  std::int32_t desktopProcessId = 0;
  bool logoffPending = false;
  bool rebootPending = false;
  std::vector<std::int32_t> guiSessions;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>> connected;
  oxnetwork::ChannelClientDescription lastDescription;
  std::vector<std::tuple<std::int32_t, bool, bool>> statusInfo;
  std::vector<std::int32_t> terminated;
  std::vector<std::pair<std::int32_t, std::int32_t>> sessionValues;
  // Zero matches the default session of Registered(), so a client made with the defaults sits in
  // the active session. Other values play an active session without a GUI, or none at all with -1.
  std::int32_t activeUserSession = 0;
};

class RecordingOSSessionControl : public oxnetwork::IOSSessionControl {
 public:
  void TerminateWindowsSession(std::int32_t session, std::int32_t code, bool onlyOutgoing) override {
    terminatedSessions.emplace_back(session, code, onlyOutgoing);
  }
  void ProcessLeftSession(std::uint32_t type, std::int32_t session) override { left.emplace_back(type, session); }
  std::vector<std::tuple<std::int32_t, std::int32_t, bool>> terminatedSessions;
  std::vector<std::pair<std::uint32_t, std::int32_t>> left;
};

// Both calls go into one list, so the order of going online and offline stays visible. The state
// is part of the text: Offline(3) is recorded as "Offline3".
class RecordingOnlineControl : public oxnetwork::IOnlineControl {
 public:
  void Online() override { calls.push_back(L"Online"); }
  void Offline(int state) override { calls.push_back(L"Offline" + std::to_wstring(state)); }
  std::vector<std::wstring> calls;
};

// Records (who, command class, command type) of every call it gets.
struct CallLog {
  // Class comes before type here, the reverse of the BCommand constructor. Make(58, 1) passed to
  // the master double gives ("master", 1, 58).
  std::vector<std::tuple<std::string, int, int>> calls;
  void Add(const std::string& who, const HubCommand& command) {
    calls.emplace_back(who, command->GetCommandClass(), command->GetCommandType());
  }
};

// A network session as the IPC handler reaches it: every member call is
// recorded as (member, command class, command type); the remote session and
// the router authentication's rounds are set by the test.
class RecordingHandlerSession : public oxnetwork::IIPCHandlerSession {
 public:
  class RemoteSession : public oxnetwork::IIPCHandlerRemoteSession {
   public:
    // Reports true just for reason 17, and then only when the test has set the flag; a question
    // about another reason gets false.
    bool HasCarrierEndedWith(std::int32_t reason) override { return endedWith17 && reason == 17; }
    std::int32_t GetSelectedCarrierKind() override { return carrierKind; }
    bool IsUdpToPartnerDeactivated() override { return udpDeactivated; }
    bool endedWith17 = false;
    std::int32_t carrierKind = 0;
    bool udpDeactivated = false;
  };

  RecordingHandlerSession(CallLog& log, std::uint32_t id, std::int32_t osSession)
      : log(log), sessionId(id), osSessionId(osSession) {}

  std::uint32_t GetSessionID() const override { return sessionId; }
  std::int32_t GetOSSessionID() const override { return osSessionId; }
  std::uint32_t GetDefaultProcessMask() const override { return defaultMask; }
  void Process_SessionChangeMode(oxhelper::BCommand& command, std::uint32_t senderType) override {
    Add("changemode", command);
    senderTypes.push_back(senderType);
  }
  // Goes to its own list and not to the shared log, since there is no command whose class and type
  // could be recorded.
  void EndSession(std::int32_t reason) override { endReasons.push_back(reason); }
  void Process_SessionDirectionChange(oxhelper::BCommand& command) override { Add("direction", command); }
  void ReceivedSessionStatistics(oxhelper::BCommand& command) override { Add("statistics", command); }
  void ReceivedParticipantCommand17(std::uint32_t senderType) override {
    // No command arrives with this call, so class 2 and type 17 are written out to give the entry
    // the same shape as the others.
    log.calls.emplace_back("participants17", 2, 17);
    senderTypes.push_back(senderType);
  }
  void ReceivedRouterAuthenticationAnswer(oxhelper::BCommand& command) override { Add("routerauth", command); }
  void Received_Session_OXConsole(oxhelper::BCommand& command) override { Add("console", command); }
  void ReceivedParticipantCommand28(oxhelper::BCommand& command) override { Add("participants28", command); }
  void ReceivedParticipantCommand32(oxhelper::BCommand& command) override { Add("participants32", command); }
  void ProcessWithOXCommandSender(const HubCommand& command) override { log.Add("ox", command); }
  void ProcessWithRSCommandSender(const HubCommand& command) override { log.Add("rs", command); }
  void ProcessWithMeetingCommandSender(const HubCommand& command) override { log.Add("meeting", command); }
  void ProcessWithMeetingAuthenticationSender(const HubCommand& command) override { log.Add("meetingauth", command); }
  // Hands out shared ownership. A test can reset remote to make this return null, as if the remote
  // session were gone.
  std::shared_ptr<oxnetwork::IIPCHandlerRemoteSession> LockRemoteSession() override { return remote; }
  std::int32_t GetRouterAuthenticationRounds() const override { return rounds; }

  // Serves the members that receive a command by reference; CallLog::Add needs a shared pointer,
  // which these do not have.
  void Add(const std::string& who, const oxhelper::BCommand& command) {
    log.calls.emplace_back(who, command.GetCommandClass(), command.GetCommandType());
  }

  // Held by reference, so the log has to outlive the session.
  CallLog& log;
  std::uint32_t sessionId;
  std::int32_t osSessionId;
  std::uint32_t defaultMask = 2;
  std::vector<std::int32_t> endReasons;
  std::vector<std::uint32_t> senderTypes;
  std::shared_ptr<RemoteSession> remote = std::make_shared<RemoteSession>();
  std::int32_t rounds = 0;
};

class RecordingBlackScreen : public oxnetwork::IBlackScreenRecorder {
 public:
  // The flag becomes part of the text, so RecordStart(true) and RecordStart(false) can be told
  // apart as "start 1" and "start 0".
  void RecordStart(bool flag) override { calls.push_back(flag ? L"start 1" : L"start 0"); }
  void RecordEnd() override { calls.push_back(L"end"); }
  std::vector<std::wstring> calls;
};

// Network sessions by ID, each in an operating-system session.
class RecordingSessionTable : public oxnetwork::IChannelSessionTable {
 public:
  // Returns a copy of the entry, so a caller that changes the result does not change the table.
  std::optional<oxnetwork::ChannelSession> FindSessionByOXSessionID(std::uint32_t id) override {
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }
  std::vector<oxnetwork::ChannelSession> GetSessions(std::int32_t osSession) override {
    std::vector<oxnetwork::ChannelSession> found;
    for (const auto& [id, session] : sessions) {
      // -1 selects the sessions of every operating-system session. With ID 5 in session 0 and ID 6
      // in session 3, asking for 0 finds ID 5 and asking for -1 finds both, in ascending order of
      // ID because the map is sorted.
      if (osSession == -1 || session.osSessionId == osSession) found.push_back(session);
    }
    return found;
  }
  // Counts the whole table, whatever operating-system session the entries belong to.
  std::int32_t GetSessionCount() override { return static_cast<std::int32_t>(sessions.size()); }
  std::map<std::uint32_t, oxnetwork::ChannelSession> sessions;
};

class RecordingOutgoingSessions : public oxnetwork::IOutgoingSessionFactory {
 public:
  explicit RecordingOutgoingSessions(CallLog& log) : log(log) {}
  void Create(const HubCommand& command, const HubConnector&) override { log.Add("outgoing", command); }
  CallLog& log;
};

class RecordingMasterSender : public oxnetwork::IMasterCommandSender {
 public:
  explicit RecordingMasterSender(CallLog& log) : log(log) {}
  void SendBCommandToMaster(const HubCommand& command, oxhelper::WendrakeID sender) override {
    log.Add("master", command);
    // Grows in step with the "master" entries of the log: the n-th sender belongs to the n-th such
    // entry.
    senders.push_back(sender);
  }
  CallLog& log;
  std::vector<oxhelper::WendrakeID> senders;
};

class RecordingAdapter : public oxnetwork::ISecureNetworkIPCAdapter {
 public:
  explicit RecordingAdapter(CallLog& log) : log(log) {}
  void HandleCommand(const HubCommand& command, const HubConnector&) override { log.Add("adapter", command); }
  void ProcessLost(const HubConnector& connector) override { lost.push_back(connector.get()); }
  CallLog& log;
  // Raw pointers serve to compare identity. They keep no connector alive, so do not dereference
  // one after its client has gone.
  std::vector<oxhelper::CProcessConnector*> lost;
};

class RecordingConfigurationHandler : public oxnetwork::IConfigurationIPCCommandHandler {
 public:
  explicit RecordingConfigurationHandler(CallLog& log) : log(log) {}
  void HandleDirectCommand(const HubCommand& command, const HubConnector&) override { log.Add("configuration", command); }
  void HandleProcessDisconnect(std::int32_t session, std::uint32_t type) override {
    disconnects.emplace_back(session, type);
  }
  CallLog& log;
  std::vector<std::pair<std::int32_t, std::uint32_t>> disconnects;
  // Filled by the factory in Collaborators(), which gives a test the hub's own send function to
  // call as the real handler would.
  oxnetwork::ConfigurationSendFunction send;
};

// The name tells several slot handlers apart in the one log they share.
class RecordingSlotHandler : public oxclientbase::IControlCommandHandler {
 public:
  RecordingSlotHandler(CallLog& log, std::string name) : log(log), name(std::move(name)) {}
  void HandleCommand(const HubCommand& command, const HubConnector&) override { log.Add(name, command); }
  CallLog& log;
  std::string name;
};

class FixedClock : public oxclientbase::IOXBaseClock {
 public:
  // Reports that there is no valid router time, so nothing in a test can depend on a real time of
  // day from here.
  boost::posix_time::ptime GetRouterTime() override { return boost::posix_time::not_a_date_time; }
};

class RecordingKeepAlive : public oxnetwork::IHubKeepAliveClient {
 public:
  std::shared_ptr<oxclientbase::IOXBaseClock> GetRouterClock() override { return clock; }
  void DoReconnect() override { ++reconnects; }
  // One clock object for the double's whole life, so tests can compare the pointer the hub passes
  // on with this one.
  std::shared_ptr<oxclientbase::IOXBaseClock> clock = std::make_shared<FixedClock>();
  int reconnects = 0;
};

class RecordingSubscriptions : public oxnetwork::IRouterClockSubscriptions {
 public:
  void SetClock(const std::shared_ptr<oxclientbase::IOXBaseClock>& c) override { clocks.push_back(c); }
  void Subscribe(const HubConnector& connector) override { calls.emplace_back("subscribe", connector.get()); }
  void Unsubscribe(const HubConnector& connector) override {
    // Recorded twice on purpose: unsubscribed lists just these connectors, while calls keeps their
    // order among subscribe and once.
    unsubscribed.push_back(connector.get());
    calls.emplace_back("unsubscribe", connector.get());
  }
  void SendCurrentTime(const HubConnector& connector) override { calls.emplace_back("once", connector.get()); }
  std::vector<std::shared_ptr<oxclientbase::IOXBaseClock>> clocks;
  std::vector<oxhelper::CProcessConnector*> unsubscribed;
  std::vector<std::pair<std::string, oxhelper::CProcessConnector*>> calls;
};

class RecordingProxyConfiguration : public oxnetwork::IProxyConfiguration {
 public:
  std::optional<oxnetwork::ProxyEntry> GetCurrentProxy() override { return current; }
  // The update is recorded but current stays as it was, so a later GetCurrentProxy still returns
  // the old entry unless the test changes it.
  void UpdateProxy(const oxnetwork::ProxyEntry& entry) override { updates.push_back(entry); }
  void ApplyProxySettings(const HubCommand& command) override { applied.push_back(command); }
  std::optional<oxnetwork::ProxyEntry> current;
  std::vector<oxnetwork::ProxyEntry> updates;
  std::vector<HubCommand> applied;
};

class RecordingMasterConnector : public oxnetwork::IMasterConnector {
 public:
  void PingClient(const std::wstring& httpIn, const std::wstring& tcpIn) override { pings.emplace_back(httpIn, tcpIn); }
  void GetPublicKey(std::function<void(const oxnetwork::PublicKeyAnswer&)> answer, oxhelper::WendrakeID partner) override {
    // The answer function is stored and not called. The request stays open until the test calls
    // it, which lets the test look at the state before the key arrives and choose success or
    // failure.
    keyRequests.emplace_back(partner, std::move(answer));
  }
  std::vector<std::pair<std::wstring, std::wstring>> pings;
  std::vector<std::pair<oxhelper::WendrakeID, std::function<void(const oxnetwork::PublicKeyAnswer&)>>> keyRequests;
};

class RecordingOnlineNotifications : public oxnetwork::IOnlineNotificationSender {
 public:
  std::int32_t Send(std::int32_t kind) override {
    kinds.push_back(kind);
    return result;
  }
  // The return value of the next Send; a test sets 0 to play a notification that was not sent.
  std::int32_t result = 1;
  std::vector<std::int32_t> kinds;
};

class RecordingInstantSupport : public oxnetwork::IInstantSupportRegistrations {
 public:
  void ForgetRegistration(oxhelper::WendrakeID id) override { forgotten.push_back(id); }
  void RecordRegistration(const HubConnector& connector, const HubCommand& request) override {
    recorded.emplace_back(connector.get(), request);
  }
  std::vector<oxhelper::WendrakeID> forgotten;
  std::vector<std::pair<oxhelper::CProcessConnector*, HubCommand>> recorded;
};

class RecordingConnectionGuard : public oxnetwork::IConnectionGuard {
 public:
  std::uint32_t GetRCConnectionCount(std::int32_t session) override {
    // Remembers each question, so a test can also prove that the hub decided without asking.
    asked.push_back(session);
    return count;
  }
  std::uint32_t count = 0;
  std::vector<std::int32_t> asked;
};

// Nothing is completed here. The test calls the stored completion itself, with the error code it
// wants the hub to see.
class RecordingSecureNetworkSender : public oxnetwork::ISecureNetworkSender {
 public:
  struct Sent {
    oxhelper::WendrakeID sender;
    HubCommand command;
    std::int32_t code;
    Completion completion;
  };
  void SendBCommand(oxhelper::WendrakeID sender, const HubCommand& command, std::int32_t code,
                    Completion completion) override {
    sent.push_back(Sent{sender, command, code, std::move(completion)});
  }
  std::vector<Sent> sent;
};

class RecordingStatisticsCollector : public oxnetwork::ISessionStatisticsCollector {
 public:
  void Record(std::int32_t id, const oxnetwork::StatisticValue& value) override { records.emplace_back(id, value); }
  std::vector<std::pair<std::int32_t, oxnetwork::StatisticValue>> records;
};

// An accept server that accepts nothing; its factory refuses the ports it is told to.
class RecordingAcceptServer : public oxnetwork::IChannelAcceptServer {
 public:
  std::vector<HubConnector> GetConnectors() const override { return {}; }
  void RemoveConnector(const HubConnector&) override {}
  // Counted and not just flagged, so that a second Close would show.
  void Close() override { ++closed; }
  int closed = 0;
};

class RecordingStatisticsSender : public oxhelper::IStatisticsEventSender {
 public:
  void FillCoreData(oxstatisticsevents::GenericCoreData&) override {}
  void Send(const oxhelper::StatisticsEventName& event, const google::protobuf::MessageLite&) override {
    // Keeps the event name and drops the message, so tests can check which events were sent and in
    // what order but not their contents.
    events.push_back(event.event);
  }
  std::vector<std::string> events;
};

// A derived fixture that overrides SetUp or TearDown has to call the base version: first in SetUp,
// because the hub is made there, and last in TearDown, because the hub is stopped there.
class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    settings = std::make_shared<oxnetwork::MachineSettings>();
    clock = ManualClock::Create();
    // The clock has to exist before this line, since the store and the hub both take its timer
    // factory. The store in turn has to exist before RegisterAll, which hands it to the hub.
    heldTexts = oxhelper::ExpiringTextStore::Create(io, clock->Factory(), utcClock);
    hub = oxnetwork::CInterProcessNetwork::Create(settings, io, clock->Factory());
    RegisterAll();
  }
  void TearDown() override {
    // Stopping may leave handlers queued on the io_context; the Pump that follows runs them while
    // the doubles and the fixture are still there.
    hub->Stop();
    Pump();
    // The sender is global to the process, so one installed by a test would otherwise be used by
    // the next test.
    oxhelper::SetStatisticsEventSender(nullptr);
  }

  // Plain pointers are copied here, while the lambdas read the fixture's field when the hub calls
  // them. Replacing keepAlive, subscriptions or proxy is therefore seen on the next call, but
  // replacing a plain one such as master needs another registration.
  oxnetwork::HubCollaborators Collaborators() {
    oxnetwork::HubCollaborators c;
    c.terminalServer = terminal;
    c.osSessionControl = osControl;
    c.onlineControl = online;
    c.sessionTable = sessions;
    // Has no field of its own; its calls are visible as "outgoing" entries in the log.
    c.outgoingSessionFactory = std::make_shared<RecordingOutgoingSessions>(log);
    c.masterCommandSender = master;
    c.keepAliveClient = [this]() -> std::shared_ptr<oxnetwork::IHubKeepAliveClient> { return keepAlive; };
    c.routerClockSubscriptionsFactory = [this]() -> std::shared_ptr<oxnetwork::IRouterClockSubscriptions> {
      return subscriptions;
    };
    c.statisticsDefaultHeader = [this](int code, const std::shared_ptr<oxnetwork::MachineSettings>& s,
                                       const std::shared_ptr<oxclientbase::IOXBaseClock>& routerClock) {
      // Stores addresses only, enough to check that the hub passed its own settings and the
      // keep-alive client's clock.
      headers.emplace_back(code, s.get(), routerClock.get());
    };
    c.secureNetworkAdapterFactory = [this](const std::weak_ptr<oxnetwork::CInterProcessNetwork>&) {
      return adapter;
    };
    c.configurationHubFactory = [this](const std::shared_ptr<oxnetwork::MachineSettings>&) {
      // Counts the calls, so a test can see whether the hub made its configuration network once or
      // again.
      ++configurationHubsMade;
      return std::make_shared<oxnetwork::IConfigurationHubNetwork>();
    };
    c.configurationHandlerFactory = [this](const std::shared_ptr<oxnetwork::IConfigurationHubNetwork>& h,
                                           oxnetwork::ConfigurationSendFunction send) {
      configurationHub = h;
      // Saves both things the hub supplies, its configuration network and its send function,
      // before returning the shared double.
      configuration->send = std::move(send);
      return configuration;
    };
    c.proxyConfiguration = [this]() -> std::shared_ptr<oxnetwork::IProxyConfiguration> { return proxy; };
    c.masterConnector = masterConnector;
    c.onlineNotifications = onlineNotifications;
    c.instantSupport = instantSupport;
    c.connectionGuard = connectionGuard;
    c.secureNetworkSender = secureNetworkSender;
    c.statisticsCollector = statisticsCollector;
    c.heldPartnerTexts = heldTexts;
    c.clock = utcClock;
    return c;
  }
  // May be called again in the middle of a test to hand the hub a changed set.
  void RegisterAll() { hub->RegisterCollaborators(Collaborators()); }

  // A network session with a real IPC handler over a recording session.
  std::shared_ptr<RecordingHandlerSession> AddSession(std::uint32_t id, std::int32_t osSession) {
    auto session = std::make_shared<RecordingHandlerSession>(log, id, osSession);
    // The hub reaches the handler through the session table, so a strong pointer back would form a
    // cycle and the hub would not be destroyed.
    std::weak_ptr<oxnetwork::CInterProcessNetwork> weakHub = hub;
    auto handler = std::make_shared<oxnetwork::IPCHandler>(
        *session, [weakHub]() -> std::shared_ptr<oxnetwork::CInterProcessNetwork> { return weakHub.lock(); });
    // The handler receives the session by reference, so the fixture holds the session for the test
    // even if the caller ignores the return value.
    handlerSessions.push_back(session);
    oxnetwork::ChannelSession entry;
    entry.osSessionId = osSession;
    entry.ipcHandler = handler;
    // An ID that is already in the table is replaced, not added a second time.
    sessions->sessions[id] = entry;
    return session;
  }

  void Pump() { ScriptedChannelClient::Pump(io); }

  // A client connected to the hub's intra-process server.
  std::unique_ptr<ScriptedChannelClient> Connect() {
    auto client = std::make_unique<ScriptedChannelClient>(io);
    // No handshake takes place, so the hub sees this client as connected but not authenticated.
    client->Connect(*hub->GetIntraProcessServer());
    return client;
  }
  // A client through the whole handshake.
  std::unique_ptr<ScriptedChannelClient> Registered(std::uint32_t type = 2, std::int32_t pid = 4242,
                                                    std::uint32_t session = 0) {
    auto client = Connect();
    ScriptedChannelClient::Registration registration;
    registration.processType = type;
    registration.processId = pid;
    registration.session = session;
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(client->Handshake(registration));
    // Drops what the hub sent during the handshake, so that tests see just the commands their own
    // actions cause.
    client->ClearReceived();
    return client;
  }
  // The type comes first and the class second, as in the BCommand constructor.
  static HubCommand Make(std::uint8_t type, std::uint8_t commandClass) {
    return std::make_shared<oxhelper::BCommand>(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
  }

  // Declared first and so destroyed last, after the hub, the clock and the text store that were
  // built on it.
  boost::asio::io_context io;
  std::shared_ptr<oxnetwork::MachineSettings> settings;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  // Has to stay above the doubles that hold a reference to it: members are constructed in this
  // order and destroyed in reverse.
  CallLog log;
  std::shared_ptr<RecordingTerminalServer> terminal = std::make_shared<RecordingTerminalServer>();
  std::shared_ptr<RecordingOSSessionControl> osControl = std::make_shared<RecordingOSSessionControl>();
  std::shared_ptr<RecordingOnlineControl> online = std::make_shared<RecordingOnlineControl>();
  std::shared_ptr<RecordingSessionTable> sessions = std::make_shared<RecordingSessionTable>();
  std::shared_ptr<RecordingMasterSender> master = std::make_shared<RecordingMasterSender>(log);
  std::shared_ptr<RecordingAdapter> adapter = std::make_shared<RecordingAdapter>(log);
  std::shared_ptr<RecordingConfigurationHandler> configuration = std::make_shared<RecordingConfigurationHandler>(log);
  // Empty until the hub calls the configuration handler factory.
  std::shared_ptr<oxnetwork::IConfigurationHubNetwork> configurationHub;
  int configurationHubsMade = 0;
  std::shared_ptr<RecordingKeepAlive> keepAlive = std::make_shared<RecordingKeepAlive>();
  std::shared_ptr<RecordingSubscriptions> subscriptions = std::make_shared<RecordingSubscriptions>();
  std::vector<std::tuple<int, oxnetwork::MachineSettings*, oxclientbase::IOXBaseClock*>> headers;
  std::shared_ptr<RecordingProxyConfiguration> proxy = std::make_shared<RecordingProxyConfiguration>();
  std::shared_ptr<RecordingMasterConnector> masterConnector = std::make_shared<RecordingMasterConnector>();
  std::shared_ptr<RecordingOnlineNotifications> onlineNotifications = std::make_shared<RecordingOnlineNotifications>();
  std::shared_ptr<RecordingInstantSupport> instantSupport = std::make_shared<RecordingInstantSupport>();
  std::shared_ptr<RecordingConnectionGuard> connectionGuard = std::make_shared<RecordingConnectionGuard>();
  std::shared_ptr<RecordingSecureNetworkSender> secureNetworkSender = std::make_shared<RecordingSecureNetworkSender>();
  std::shared_ptr<RecordingStatisticsCollector> statisticsCollector = std::make_shared<RecordingStatisticsCollector>();
  // Has to be declared before utcClock, whose initializer reads it. Setting its time in a test
  // moves the time the hub and the text store see.
  std::shared_ptr<oxplatform::ManualClock> wallClock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<oxhelper::IUtcClock> utcClock = oxhelper::MakeUtcClock(wallClock);
  // Created in SetUp and not here, because it needs the manual clock's factory.
  std::shared_ptr<oxhelper::ExpiringTextStore> heldTexts;
  std::vector<std::shared_ptr<RecordingHandlerSession>> handlerSessions;
};

}  // namespace oxtest
