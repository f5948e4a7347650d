/*
 * Builds a complete surrounding for one UdpHolePuncher on the fixture's io_context, so a test can
 * drive it step by step and look at what came out. The constructor sets up process-wide state (log
 * level, machine settings, statistics) and joins record, routing handler and remote session.
 * Create then hands the puncher factories that reach back into the fixture, and its two callbacks
 * fill results and finished. Work runs when Poll is called, so the helpers that start, raise or
 * send a command poll before they return. Teardown goes the other way round and polls between
 * steps, so that cancelled handlers run while what they use still exists.
 */
#pragma once
// The world of a hole puncher under test: a recording remote session whose
// command handler is a real routing handler serving a session record (with
// its carrier control and a recording console handler), a scripted UDP
// socket, a recording firewall consideration, a recording protocol, the
// manual clock, the statistics configuration with the hole-punching event
// enabled on demand, and the results and finished calls the puncher reports.

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/IHolePunchProtocol.h"
#include "network/udp/UdpHolePuncher.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/HolepunchingStatistics.pb.h"
#include "statistics/StatisticsConfiguration.h"
#include "support/LogCapture.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/UdpFirewallConsideration.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace oxtest::holepunch {

// Counts calls and does nothing else, so a test sees how often the firewall look-up was started or
// stopped without any file or setting being touched.
class RecordingConsideration : public oxasiolib::UdpFirewallConsideration {
 public:
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  int starts = 0;
  int stops = 0;
};

// Records every call by name; a test may hook a call (to raise or throw).
class RecordingProtocol : public oxnetwork::IHolePunchProtocol {
 public:
  using Hook = std::function<void(oxnetwork::HolePunchSMFront&)>;

  // Both destinations go into the recorded text, so a test can check their order, while a hook for
  // this call is still found under "SendMasterPings" alone.
  void SendMasterPings(oxnetwork::HolePunchSMFront& machine, const std::string& first,
                       const std::string& second) override {
    Record("SendMasterPings " + first + " " + second, machine);
  }
  void RequestUdpConn(oxnetwork::HolePunchSMFront& machine) override { Record("RequestUdpConn", machine); }
  void StartPunching(oxnetwork::HolePunchSMFront& machine) override { Record("StartPunching", machine); }
  void SendUdpPunches(oxnetwork::HolePunchSMFront& machine, const oxnetwork::HolePunchFlowRecord& record) override {
    Record("SendUdpPunches " + std::to_string(record.Kind()), machine);
  }
  void SendHandshake2Flow(oxnetwork::HolePunchSMFront& machine) override { Record("SendHandshake2Flow", machine); }
  // Stores length, bytes and sender before recording the call, so a hook on "HandlePing" already
  // finds this ping at the back of the three vectors. Equal indexes in them belong to the same
  // ping. The byte array has a fixed size, so a short or long datagram shows only in its length.
  void HandlePing(oxnetwork::HolePunchSMFront& machine, const oxnetwork::HolePunchPingRecord& ping, std::size_t length,
                  const Endpoint& sender) override {
    pingLengths.push_back(length);
    pingBytes.push_back(ping.Bytes());
    senders.push_back(sender);
    Record("HandlePing " + std::to_string(ping.Kind()), machine);
  }
  void HandleFlow(oxnetwork::HolePunchSMFront& machine, const oxnetwork::HolePunchFlowRecord& flow) override {
    Record("HandleFlow " + std::to_string(flow.Kind()), machine);
  }

  std::vector<std::string> calls;
  std::vector<std::array<std::uint8_t, oxnetwork::HolePunchPingRecord::kSize>> pingBytes;
  std::vector<std::size_t> pingLengths;
  // The pings' senders.
  std::vector<Endpoint> senders;
  // By the call's first word.
  std::map<std::string, Hook> hooks;

 private:
  // Appends the call before looking for a hook, so a call whose hook throws is still on record.
  // The key is the text up to the first space: "SendUdpPunches 3" looks up "SendUdpPunches", and a
  // call without a space is its own key because substr then takes the whole text. A hook must not
  // erase its own entry, as it runs from inside the map.
  void Record(const std::string& call, oxnetwork::HolePunchSMFront& machine) {
    calls.push_back(call);
    const auto hook = hooks.find(call.substr(0, call.find(' ')));
    if (hook != hooks.end()) hook->second(machine);
  }
};

class HolePunchWorld : public transporttest::TransportFixture {
 protected:
  using Endpoint = oxasiolib::IUdpSocket::Endpoint;
  using Message = oxstatisticsevents::UdpHolePunching;
  // One call of the puncher's result callback. The shared pointer keeps a delivered connection
  // alive until the fixture goes, which is why the destructor and Destroy close it explicitly.
  struct Result {
    oxasiolib::ConnectResult result;
    bool flag;
    std::shared_ptr<oxasiolib::CUdpConnection> connection;
  };

  HolePunchWorld() {
    // Level 100 is the level at which NoTransitionLines and ExpectFailure look for their lines.
    oxhelper::SetLogLevel(100);
    oxnetwork::SetGlobalMachineSettings(machineSettings);
    // The configuration is reached through static functions and so outlives a single test; it is
    // reset here and again in the destructor to keep one test's events out of the next.
    oxclientbase::StatisticsConfiguration::ResetForTesting();
    SetStatisticsSetting(*statisticsSettings, oxclientbase::ClientSettingsKeys::ClientIdOfSession, 7);
    oxclientbase::StatisticsConfiguration::Init(adapters.Factory(), statisticsSettings);
    oxclientbase::GenericStatisticsWriter::SetSettings(statisticsSettings);
    // Comes after Init because it takes the configuration that Get returns at this moment. The
    // handle is kept for Uninstall.
    statisticsHandle = oxhelper::StatisticsEvent::Install(writer, oxclientbase::StatisticsConfiguration::Get());

    record->carrierControl = std::make_unique<oxnetwork::CarrierControl>(*record);
    auto console = std::make_unique<sessiontest::RecordingConsoleHandler>(*record);
    // The raw pointer is taken before ownership moves to the record. It is valid as long as the
    // record keeps this handler; once a test resets record->consoleHandler it must not be used.
    consoleHandler = console.get();
    record->consoleHandler = std::move(console);
    routing = std::make_unique<oxnetwork::CommandHandlerRouting>(*remote, oxnetwork::RoutingHandlerParts{});
    // The remote session gets a plain pointer while routing keeps the ownership, so the pointer
    // has to be cleared or replaced before the handler is destroyed.
    remote->SetCommandHandler(routing.get());
    routing->AttachSessionInformation(record);
  }
  ~HolePunchWorld() override {
    // The puncher is null when a test made none or has already called Destroy. In the latter case
    // the loop below closes the same connections a second time.
    if (puncher) puncher->Shutdown();
    Poll();
    for (const Result& result : results) {
      if (result.connection) result.connection->Close(false);
    }
    Poll();
    puncher.reset();
    Poll();
    // Detached first, so the remote session holds no pointer to the handler freed on the next
    // line.
    remote->SetCommandHandler(nullptr);
    routing.reset();
    oxhelper::StatisticsEvent::Uninstall(statisticsHandle);
    oxclientbase::GenericStatisticsWriter::SetSettings({});
    oxclientbase::StatisticsConfiguration::ResetForTesting();
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxhelper::SetLogLevel(previousLogLevel);
  }

  // The partner's level (its identify's version) and the session's kind.
  void SetSession(std::int32_t level, std::int32_t kind = 0) {
    // Writes straight into the record instead of sending an identify. A negative level keeps its
    // bits: -1 is stored as 0xFFFFFFFF.
    record->partnerIdentifyWords[0] = static_cast<std::uint32_t>(level);
    record->connectionKind = kind;
  }
  // The two master ping destinations.
  void SetPingDestinations(const std::wstring& first, const std::wstring& second) {
    machineSettings->SetProperty(oxasiolib::AsioSettingsKeys::UDPPingdestination1, SettingsValue(first), false,
                                 oxhelper::ChangedByLogic);
    machineSettings->SetProperty(oxasiolib::AsioSettingsKeys::UDPPingdestination2, SettingsValue(second), false,
                                 oxhelper::ChangedByLogic);
  }
  // Needs the adapter from the configuration's start in the constructor. A test that reads Report
  // calls this before the puncher has something to report.
  void EnableStatistics() { adapters.adapter->Deliver(EventListPayload({{"OX", "NET", "CONN", "UDPHP"}})); }

  // Makes the puncher without starting it, so a test can still raise events or send commands to an
  // idle one. The factories read the fixture's fields when they are called, not here: bindAddress,
  // realProtocol and consideration must be set before the puncher asks for them.
  void Create(bool mode) {
    oxnetwork::UdpHolePuncher::Parts parts;
    parts.sockets = [this](const std::shared_ptr<oxasiolib::CUdpConnection>&,
                           oxasiolib::CUdpConnection::Strand&) -> std::unique_ptr<oxasiolib::IUdpSocket> {
      // On this path the scripted socket is not made and the member socket keeps its earlier
      // value, null at first.
      if (bindAddress) return std::make_unique<oxasiolib::NativeUdpSocket>(io_, *bindAddress);
      auto made = std::make_unique<udptest::ScriptedUdpSocket>(io_);
      // Ownership goes to the caller, so the raw pointer may be used only while the connection
      // keeps its socket.
      socket = made.get();
      return made;
    };
    parts.timers = clock_->Factory();
    parts.consideration = [this]() { return consideration; };
    parts.protocol = [this]() { return realProtocol ? realProtocol : std::shared_ptr<oxnetwork::IHolePunchProtocol>(protocol); };
    puncher = std::make_unique<oxnetwork::UdpHolePuncher>(io_, parts);
    puncher->Create(
        remote, mode ? 1 : 0,
        [this](oxasiolib::ConnectResult result, bool flag, const std::shared_ptr<oxasiolib::CUdpConnection>& c) {
          results.push_back({result, flag, c});
        },
        [this]() { ++finished; });
  }
  void Start(bool mode) {
    Create(mode);
    puncher->Start();
    Poll();
  }
  // Stopped and released as the producer does; a connection a success
  // handed on stays open for its carrier and closes here as the carrier's
  // end would close it (the tests attach none). The machine goes once its
  // outstanding receive was cancelled.
  void Destroy() {
    puncher->Shutdown();
    Poll();
    for (const Result& result : results) {
      if (result.connection) result.connection->Close(false);
    }
    Poll();
    puncher.reset();
    Poll();
  }
  // Dereferences without a check, so it may be called only between Create and Destroy.
  oxnetwork::HolePunchSMFront& Machine() { return *puncher->GetMachine(); }
  // Raises the event on the strand.
  void Raise(const oxasiolib::oxudpsm::Event& event) {
    // The clone travels with the posted function, so a caller may pass a temporary event however
    // late the strand runs it.
    std::shared_ptr<oxasiolib::oxudpsm::Event> copy = event.Clone();
    puncher->GetMachine()->OnStrand([copy](oxasiolib::UdpCreatorMachine& machine) { machine.Raise(*copy); });
    Poll();
  }
  void Command(const oxhelper::CCommand& command) {
    puncher->ProcessCommand(command);
    Poll();
  }
  // Compares exact types: naming a base class of the current state gives false.
  bool MainStateIs(const std::type_info& state) { return Machine().GetMainState() == state; }
  int NoTransitionLines() const {
    int lines = 0;
    for (const auto& [level, text] : log.Lines()) {
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
      if (level == 100 && text.rfind(L"UDP: no transition from state ", 0) == 0) ++lines;
    }
    return lines;
  }
  void ExpectFailure(const std::wstring& text) {
    EXPECT_TRUE(log.Contains(L"UDP: create udp connection was not successful: " + text + L": (*)", 100));
    // The assertion leaves only this helper when it fails, which protects the access to
    // results[0]; the calling test goes on.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, oxasiolib::ConnectResult::Failed);
    EXPECT_FALSE(results[0].flag);
    EXPECT_EQ(finished, 1);
  }
  // The one report of the hole-punching event.
  Message Report() {
    Message message;
    const auto reports = writer->Reports();
    EXPECT_EQ(reports.size(), 1u);
    // With no report the failed expectation above stands and an empty message is returned; with
    // several, the last one is parsed.
    if (!reports.empty()) EXPECT_TRUE(message.ParseFromString(reports.back().bytes));
    return message;
  }
  // The session's commands of the type.
  std::vector<oxhelper::CCommand> SentOverSession(std::uint16_t type) const {
    std::vector<oxhelper::CCommand> out;
    for (const auto& sent : remote->SentCommands()) {
      if (sent.command.GetCommandType() == type) out.push_back(sent.command);
    }
    return out;
  }

  // Initialised before the constructor's body changes the level, so it holds the value to restore.
  const int previousLogLevel = oxhelper::GetLogLevel();
  LogCapture log;
  std::shared_ptr<oxnetwork::MachineSettings> machineSettings = std::make_shared<oxnetwork::MachineSettings>();
  std::shared_ptr<oxclientbase::ClientSettings> statisticsSettings = MakeStatisticsSettings();
  AdapterFactoryRecord adapters;
  std::shared_ptr<RecordingStatisticsWriter> writer = std::make_shared<RecordingStatisticsWriter>();
  oxhelper::StatisticsHandle statisticsHandle;

  std::shared_ptr<oxnetwork::OXSessionInformation> record = oxnetwork::OXSessionInformation::Create();
  sessiontest::RecordingConsoleHandler* consoleHandler = nullptr;
  std::shared_ptr<transporttest::RecordingRemoteSession> remote =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  std::unique_ptr<oxnetwork::CommandHandlerRouting> routing;
  // The same object is handed out at each request, so its counters add up over all connections of
  // the test.
  std::shared_ptr<RecordingConsideration> consideration = std::make_shared<RecordingConsideration>();
  std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
  // The protocol in use instead of the recording one, when set.
  std::shared_ptr<oxnetwork::IHolePunchProtocol> realProtocol;
  std::unique_ptr<oxnetwork::UdpHolePuncher> puncher;
  // The scripted socket made last; null until the puncher first asks for one.
  udptest::ScriptedUdpSocket* socket = nullptr;
  // A real socket bound to this loopback address instead of the scripted one.
  std::optional<boost::asio::ip::address> bindAddress;
  std::vector<Result> results;
  int finished = 0;
};

}  // namespace oxtest::holepunch
