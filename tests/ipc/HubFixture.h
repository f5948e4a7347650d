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
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "support/ManualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxtest {

using HubCommand = std::shared_ptr<oxhelper::BCommand>;
using HubConnector = std::shared_ptr<oxhelper::CProcessConnector>;

class RecordingTerminalServer : public oxnetwork::ITerminalServer {
 public:
  void AddGuiSession(std::int32_t session) override { guiSessions.push_back(session); }
  void ProcessConnected(std::int32_t pid, std::int32_t session, std::uint32_t type,
                        const oxnetwork::ChannelClientDescription& description) override {
    connected.emplace_back(pid, session, type);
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

  oxhelper::WendrakeID deviceId = 123456789;
  std::int32_t desktopProcessId = 0;
  bool logoffPending = false;
  bool rebootPending = false;
  std::vector<std::int32_t> guiSessions;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>> connected;
  oxnetwork::ChannelClientDescription lastDescription;
  std::vector<std::tuple<std::int32_t, bool, bool>> statusInfo;
  std::vector<std::int32_t> terminated;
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

class RecordingOnlineControl : public oxnetwork::IOnlineControl {
 public:
  void Online() override { calls.push_back(L"Online"); }
  void Offline(int state) override { calls.push_back(L"Offline" + std::to_wstring(state)); }
  std::vector<std::wstring> calls;
};

// Records (who, command class, command type) of every call it gets.
struct CallLog {
  std::vector<std::tuple<std::string, int, int>> calls;
  void Add(const std::string& who, const HubCommand& command) {
    calls.emplace_back(who, command->GetCommandClass(), command->GetCommandType());
  }
};

class RecordingHubServices : public oxnetwork::IHubServices {
 public:
  explicit RecordingHubServices(CallLog& log) : log(log) {}
  void HandleControlCommand(const HubCommand& command, const HubConnector&) override { log.Add("services", command); }
  void ReceivedSessionAutoLockWorkstation(const HubCommand& command, const HubConnector&) override {
    log.Add("autolock", command);
  }
  CallLog& log;
};

class RecordingIPCHandler : public oxnetwork::IIPCHandler {
 public:
  explicit RecordingIPCHandler(CallLog& log) : log(log) {}
  void ProcessSessionCommand(const HubCommand& command, const HubConnector&) override { log.Add("session", command); }
  void ProcessOXCommand(const HubCommand& command) override { log.Add("ox", command); }
  void ProcessRSCommand(const HubCommand& command) override { log.Add("rs", command); }
  void ProcessMeetingCommand(const HubCommand& command) override { log.Add("meeting", command); }
  void ProcessMeetingAuthenticationCommand(const HubCommand& command) override { log.Add("meetingauth", command); }
  CallLog& log;
};

// Network sessions by ID, each in an operating-system session.
class RecordingSessionTable : public oxnetwork::IChannelSessionTable {
 public:
  std::optional<oxnetwork::ChannelSession> FindSessionByOXSessionID(std::uint32_t id) override {
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }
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
  oxnetwork::ConfigurationSendFunction send;
};

class RecordingSlotHandler : public oxclientbase::IControlCommandHandler {
 public:
  RecordingSlotHandler(CallLog& log, std::string name) : log(log), name(std::move(name)) {}
  void HandleCommand(const HubCommand& command, const HubConnector&) override { log.Add(name, command); }
  CallLog& log;
  std::string name;
};

class FixedClock : public oxclientbase::IOXBaseClock {
 public:
  boost::posix_time::ptime GetRouterTime() override { return boost::posix_time::not_a_date_time; }
};

class RecordingKeepAlive : public oxnetwork::IKeepAliveClient {
 public:
  std::shared_ptr<oxclientbase::IOXBaseClock> GetRouterClock() override { return clock; }
  std::shared_ptr<oxclientbase::IOXBaseClock> clock = std::make_shared<FixedClock>();
};

class RecordingSubscriptions : public oxnetwork::IRouterClockSubscriptions {
 public:
  void SetClock(const std::shared_ptr<oxclientbase::IOXBaseClock>& c) override { clocks.push_back(c); }
  void Unsubscribe(const HubConnector& connector) override { unsubscribed.push_back(connector.get()); }
  std::vector<std::shared_ptr<oxclientbase::IOXBaseClock>> clocks;
  std::vector<oxhelper::CProcessConnector*> unsubscribed;
};

// An accept server that accepts nothing; its factory refuses the ports it is told to.
class RecordingAcceptServer : public oxnetwork::IChannelAcceptServer {
 public:
  std::vector<HubConnector> GetConnectors() const override { return {}; }
  void RemoveConnector(const HubConnector&) override {}
  void Close() override { ++closed; }
  int closed = 0;
};

class RecordingStatisticsSender : public oxhelper::IStatisticsEventSender {
 public:
  void FillCoreData(oxstatisticsevents::GenericCoreData&) override {}
  void Send(const oxhelper::StatisticsEventName& event, const google::protobuf::MessageLite&) override {
    events.push_back(event.event);
  }
  std::vector<std::string> events;
};

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    settings = std::make_shared<oxnetwork::MachineSettings>();
    clock = ManualClock::Create();
    hub = oxnetwork::CInterProcessNetwork::Create(settings, io, clock->Factory());
    RegisterAll();
  }
  void TearDown() override {
    hub->Stop();
    Pump();
    oxhelper::SetStatisticsEventSender(nullptr);
  }

  oxnetwork::HubCollaborators Collaborators() {
    oxnetwork::HubCollaborators c;
    c.terminalServer = terminal;
    c.osSessionControl = osControl;
    c.onlineControl = online;
    c.hubServices = std::make_shared<RecordingHubServices>(log);
    c.sessionTable = sessions;
    c.outgoingSessionFactory = std::make_shared<RecordingOutgoingSessions>(log);
    c.masterCommandSender = master;
    c.keepAliveClient = [this]() -> std::shared_ptr<oxnetwork::IKeepAliveClient> { return keepAlive; };
    c.routerClockSubscriptionsFactory = [this]() -> std::shared_ptr<oxnetwork::IRouterClockSubscriptions> {
      return subscriptions;
    };
    c.statisticsDefaultHeader = [this](int code, const std::shared_ptr<oxnetwork::MachineSettings>& s,
                                       const std::shared_ptr<oxclientbase::IOXBaseClock>& routerClock) {
      headers.emplace_back(code, s.get(), routerClock.get());
    };
    c.secureNetworkAdapterFactory = [this](const std::weak_ptr<oxnetwork::CInterProcessNetwork>&) {
      return adapter;
    };
    c.configurationHubFactory = [this](const std::shared_ptr<oxnetwork::MachineSettings>&) {
      ++configurationHubsMade;
      return std::make_shared<oxnetwork::IConfigurationHubNetwork>();
    };
    c.configurationHandlerFactory = [this](const std::shared_ptr<oxnetwork::IConfigurationHubNetwork>& h,
                                           oxnetwork::ConfigurationSendFunction send) {
      configurationHub = h;
      configuration->send = std::move(send);
      return configuration;
    };
    return c;
  }
  void RegisterAll() { hub->RegisterCollaborators(Collaborators()); }

  void Pump() { ScriptedChannelClient::Pump(io); }

  // A client connected to the hub's intra-process server.
  std::unique_ptr<ScriptedChannelClient> Connect() {
    auto client = std::make_unique<ScriptedChannelClient>(io);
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
    EXPECT_TRUE(client->Handshake(registration));
    client->ClearReceived();
    return client;
  }
  static HubCommand Make(std::uint8_t type, std::uint8_t commandClass) {
    return std::make_shared<oxhelper::BCommand>(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
  }

  boost::asio::io_context io;
  std::shared_ptr<oxnetwork::MachineSettings> settings;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  CallLog log;
  std::shared_ptr<RecordingTerminalServer> terminal = std::make_shared<RecordingTerminalServer>();
  std::shared_ptr<RecordingOSSessionControl> osControl = std::make_shared<RecordingOSSessionControl>();
  std::shared_ptr<RecordingOnlineControl> online = std::make_shared<RecordingOnlineControl>();
  std::shared_ptr<RecordingSessionTable> sessions = std::make_shared<RecordingSessionTable>();
  std::shared_ptr<RecordingMasterSender> master = std::make_shared<RecordingMasterSender>(log);
  std::shared_ptr<RecordingAdapter> adapter = std::make_shared<RecordingAdapter>(log);
  std::shared_ptr<RecordingConfigurationHandler> configuration = std::make_shared<RecordingConfigurationHandler>(log);
  std::shared_ptr<oxnetwork::IConfigurationHubNetwork> configurationHub;
  int configurationHubsMade = 0;
  std::shared_ptr<RecordingKeepAlive> keepAlive = std::make_shared<RecordingKeepAlive>();
  std::shared_ptr<RecordingSubscriptions> subscriptions = std::make_shared<RecordingSubscriptions>();
  std::vector<std::tuple<int, oxnetwork::MachineSettings*, oxclientbase::IOXBaseClock*>> headers;
};

}  // namespace oxtest
