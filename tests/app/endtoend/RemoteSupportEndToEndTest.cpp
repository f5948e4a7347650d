// Remote support on streams, end to end: the device of milestone C (the real
// network start, the GUI side, the prompt on the screen) with the
// application's session manager and remote-support sessions; the partner
// asks for its route, logs in, is allowed, joins the meeting the device then
// routes itself, subscribes the device's remote-support stream and plays the
// partner's set-up on it. Every scenario runs in a child process of its own
// with a home of its own; the test's thread is the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/AppSessionManager.h"
#include "app/IncomingSessions.h"
#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/DataTransceiverManager.h"
#include "ipc/CBCommandCallback.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "datatransceiver/clipboard/PasteboardWatcher.h"
#include "platform/ui/NavigationController.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/screen/CScreenshotLoaderiOS.h"
#include "remotesupport/session/RemoteSupportEndpointServer.h"
#include "remotesupport/session/RemoteSupportSession.h"
#include "statistics/BCommandWriter.h"
#include "statistics/BlackScreenData.pb.h"
#include "statistics/SessionStatistics.pb.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsHelper.h"
#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/app/endtoend/RemoteSupportRun.h"
#include "tests/peers/partner/FtPartnerClient.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestPictures.h"
#include "tests/support/FileBytes.h"
#include "ui/chat/ChatCell.h"
#include "ui/chat/ChatViewController.h"
#include "ui/chat/EventCell.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::remote_support_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using namespace std::chrono_literals;
using oxhelper::BCommand;
using peers::MeetingParticipant;
using peers::RsMeetingTransport;
using peers::RsPartnerScript;

// The remote-support lines of the device's event hub (1045) that name the
// session: kind, text, the file's path.
class FileLinesOnTheHub {
 public:
  struct Line {
    std::int32_t kind = -1;
    std::wstring text;
    std::wstring path;
    bool operator==(const Line& other) const {
      return kind == other.kind && text == other.text && path == other.path;
    }
  };

  FileLinesOnTheHub(oxshared::CEventHub& hub, std::int32_t session)
      : onMessage_(hub.ConnectEvent(oxshared::EventRemoteSupportMessage,
                                    [this, session](oxshared::eEventType,
                                                    const std::shared_ptr<oxshared::CEventProperties>& p) {
                                      if (!p || !p->HasValue(oxshared::EventParam::SessionId) ||
                                          p->GetInt(oxshared::EventParam::SessionId) != session) {
                                        return;
                                      }
                                      std::lock_guard lock(mutex_);
                                      lines_.push_back({p->GetInt(oxshared::EventParam::MessageKind),
                                                        p->GetString(oxshared::EventParam::MessageText),
                                                        p->GetString(oxshared::EventParam::MessageAction)});
                                    })) {}

  bool Has(const Line& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const Line& line : lines_)
      all += std::to_string(line.kind) + " \"" + oxhelper::WStringToString(line.text) + "\" " +
             oxhelper::WStringToString(line.path) + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  boost::signals2::scoped_connection onMessage_;
};

// The whole set-up, after either version of the login's negotiation. After
// the first the partner subscribes the stream before it asks; after the
// second it asks first, and the device holds its answer until the
// subscription comes.
void RoadRun(int negotiation) {
  RemoteSupportRun run(negotiation);
  ASSERT_TRUE(run.world.Ready());
  const SessionLines lines(run.device);
  std::optional<PartnerMeeting> joined = LoginAndJoinUntilTheStreamIsOffered(run);
  ASSERT_TRUE(joined);
  RsMeetingTransport& transport = *joined->transport;
  const std::shared_ptr<oxapplication::AppSessionManager> sessions = run.device.application.GetSessionManager();
  ASSERT_TRUE(sessions);
  const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
  // The application's session manager lists the session from its start.
  EXPECT_TRUE(sessions->HasIncomingSessionWithId(session));
  const SessionJournalOnTheHub journal(*oxshared::CEventHub::GetInstance(), session);
  RsPartnerScript script(transport, ScriptOptions());
  const bool subscribeFirst = negotiation == 1;
  if (subscribeFirst) ASSERT_TRUE(transport.Subscribe(RsMeetingTransport::kRemoteSupportStream));
  auto ran = std::async(std::launch::async, [&] { return script.Run(); });
  if (!subscribeFirst) {
    EXPECT_TRUE(run.device.Eventually([&] {
      return run.log.Contains(L"CSessionIncomingRemoteSupport::Received_RequestSession: deferring response", 100);
    }));
    EXPECT_TRUE(OnTheStream(*joined, 2).empty()) << "RS 2 came before the partner subscribed the stream";
    joined->meeting->Subscribe(joined->stream);
  }
  while (ran.wait_for(2ms) != std::future_status::ready) run.device.ui.Pump();
  EXPECT_TRUE(ran.get()) << script.Failure() << " " << transport.Failure();

  // RS 2: the version (2), the agreed version and flags, the profile code 1;
  // once, in the data packets of the device's stream 14.
  const std::vector<BCommand> answers = OnTheStream(*joined, 2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetParamInt(1).second, 2);
  EXPECT_EQ(answers[0].GetParamUInt64(2).second, 0x3Fu);
  EXPECT_EQ(answers[0].GetParamInt(3).second, 2);
  EXPECT_EQ(answers[0].GetParamInt(4).second, 1);
  // RS 4: the ten module types of the device.
  const std::vector<BCommand> offered = script.ReceivedOf(4);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].GetParamVectorOfInt(1).second.size(), 10u);
  // RS 16: the device's description.
  const std::vector<BCommand> described = script.ReceivedOf(16);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_TRUE(std::regex_search(described[0].GetParamStringA(1).second,
                                std::regex("\"manufacturer\"\\s*:\\s*\"Apple\"")))
      << described[0].GetParamStringA(1).second;
  // Its access controls (RS 58) and RS 5 end the device's part of the set-up.
  EXPECT_EQ(script.ReceivedOf(58).size(), 1u);
  EXPECT_EQ(script.ReceivedOf(5).size(), 1u);
  // RS 50: file transfer, chat, clipboard, monitoring, the Wi-Fi, mail and
  // Exchange configuration, screenshot, nudge and mobile configuration
  // started, nothing else.
  const std::vector<BCommand> confirmed = script.ReceivedOf(50);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 12, 13, 15}));
  EXPECT_EQ(confirmed[0].GetParamVectorOfInt(2).second, (std::vector<std::int32_t>(10, 8)));
  // The file-transfer module, started, introduced the device: its
  // information command (class 4, type 7; 60: the platform, 13) came once,
  // on the device's Misc stream (type 1). That stream is not the one the
  // script awaited its answers on, so it may come after the end's RS 13.
  auto introduced = std::async(std::launch::async, [&] { return script.AwaitCommand(4, 7).has_value(); });
  while (introduced.wait_for(2ms) != std::future_status::ready) run.device.ui.Pump();
  EXPECT_TRUE(introduced.get()) << script.Failure();
  std::vector<RsPartnerScript::Record> introductions;
  for (const RsPartnerScript::Record& record : script.Records()) {
    if (!record.sent && record.command.GetCommandClass() == 4 && record.command.GetCommandType() == 7) {
      introductions.push_back(record);
    }
  }
  ASSERT_EQ(introductions.size(), 1u);
  EXPECT_EQ(introductions[0].streamType, std::optional<std::int32_t>(1));
  EXPECT_EQ(introductions[0].command.GetParamInt(60).second, 13);
  // The end: RS 13 answers the partner's RS 12.
  const std::vector<BCommand> ends = script.ReceivedOf(13);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].GetParamInt(1).second, 2);

  // Once the partner confirmed the set-up, the device's hub tells that it is
  // connected, by its name in the meeting.
  EXPECT_EQ(journal.Messages(), (std::vector<std::wstring>{L"Ann is connected."}));
  // The session's end takes its entry out of the application's session
  // manager.
  EXPECT_TRUE(run.device.Eventually([&] {
    const std::vector<std::int32_t> states = journal.States();
    return std::find(states.begin(), states.end(), 32) != states.end();
  })) << "the session did not end";
  EXPECT_TRUE(run.device.Eventually([&] { return !sessions->HasIncomingSessionWithId(session); }))
      << "the ended session's entry stays";
  // The partner asked for the teardown; the device ended the session.
  EXPECT_TRUE(run.device.Eventually([&] { return lines.Has("session ended (ended by this device)"); }))
      << lines.All();
}

// A partner that falls silent after its request: the set-up's watchdog ends
// the session 15 seconds on, not earlier, and the partner hears the end.
void SilentPartnerRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  const SessionLines lines(run.device);
  std::optional<PartnerMeeting> joined;
  ASSERT_TRUE(PlayUntil(run, joined, RsPartnerScript::Step::RequestSession));
  RsMeetingTransport& transport = *joined->transport;
  ASSERT_TRUE(AwaitFromTheDevice(run.device, transport, 2)) << "no RS 2 came " << transport.Failure();

  const std::wstring timedOut = L"setup phase did not complete in time, initiating teardown!";
  run.device.world.clock->Advance(boost::posix_time::seconds(14));
  run.device.ui.Pump();
  EXPECT_FALSE(run.log.Contains(timedOut));
  run.device.world.clock->Advance(boost::posix_time::seconds(1));
  EXPECT_TRUE(run.device.Eventually([&] { return run.log.Contains(timedOut); }));
  EXPECT_TRUE(run.device.Eventually(
      [&] { return run.log.Contains(L"CRemoteSupportSession::setState: new: 16 old: 2", 100); }));
  EXPECT_TRUE(AwaitFromTheDevice(run.device, transport, 15)) << "no RS 15 came " << transport.Failure();
  EXPECT_TRUE(run.device.Eventually([&] { return lines.Has("session ended (ended by this device)"); }))
      << lines.All();
}

// The application stops while a session runs: the session's end (RS 12,
// then RS 15) reaches the partner before the network stops.
void ShutdownWhileRunningRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);

  run.device.application.Shutdown();
  // Each frame the partner records wakes the wait; bounded.
  const auto until = std::chrono::steady_clock::now() + kBound;
  const auto ended = [&] { return OnTheStream(*joined, 12).size() == 1 && OnTheStream(*joined, 15).size() == 1; };
  while (!ended() && std::chrono::steady_clock::now() < until) {
    const std::size_t seen = joined->meeting->Commands().size();
    joined->meeting->WaitFor([seen](const std::vector<MeetingParticipant::Received>& all) { return all.size() > seen; },
                             std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  }
  EXPECT_TRUE(ended()) << "RS 12: " << OnTheStream(*joined, 12).size() << ", RS 15: " << OnTheStream(*joined, 15).size();
}

// The partner asks for a screenshot; the user takes one (a PNG put into the
// photo library of the device's home) and the partner gets it in RS 49, in
// points, once. A newer picture in the album "Trip" (a sub-folder of the
// library) is no screenshot: RS 49 carries the top folder's picture.
void ScreenshotRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);
  // The module's answers come on its own stream, which the partner subscribes.
  RsMeetingTransport& transport = *joined->transport;
  ASSERT_TRUE(WhileTheMainQueueRuns(
      run.device, [&] { return transport.AwaitStream(RsMeetingTransport::kScreenshotStream, kBound); }))
      << "the device registered no screenshot stream";
  ASSERT_TRUE(transport.Subscribe(RsMeetingTransport::kScreenshotStream));
  const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
  const SessionJournalOnTheHub journal(*oxshared::CEventHub::GetInstance(), session);
  ASSERT_TRUE(script->RequestScreenshot()) << transport.Failure();
  // The request is armed once the module's watcher observes the library.
  EXPECT_TRUE(run.device.Eventually([] {
    const auto loader = std::dynamic_pointer_cast<oxremotesupport::CScreenshotLoaderiOS>(
        oxremotesupport::GetScreenshotLoader());
    const auto watcher = loader ? loader->AssetLibraryLoader() : nullptr;
    return watcher && watcher->library()->changeObserverCount() > 0;
  })) << "the screenshot request was not armed";
  const std::filesystem::path photos = oxplatform::AppHome::Library() / "Photos";
  std::filesystem::create_directories(photos / "Trip");
  PlacePicture(photos / "Trip", "a", TwoColourPng(100, 200),
               Sidecar(oxplatform::GetClock()->WallTimeMicroseconds() + 2'000'000));
  PlacePicture(photos, "IMG_0001", TwoColourPng(640, 1136),
               Sidecar(oxplatform::GetClock()->WallTimeMicroseconds() + 1'000'000));
  const std::optional<BCommand> response = AwaitFromTheDevice(run.device, transport, 49);
  ASSERT_TRUE(response) << "no RS 49 came " << transport.Failure();
  EXPECT_EQ(response->GetParamInt(1).second, 1);
  EXPECT_EQ(response->GetParamInt(6).second, 320);
  EXPECT_EQ(response->GetParamInt(7).second, 568);
  const oxhelper::ByteArrayTuple png = response->GetParam(4);
  ASSERT_GT(png.first, 24u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.second.get()) + 1, 3), "PNG");
  const std::vector<std::wstring> messages = journal.Messages();
  const std::wstring sent = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_SCREENSHOT_SENT"));
  EXPECT_NE(std::find(messages.begin(), messages.end(), sent), messages.end());
}

// The partner asks the monitoring module for the processor's load (RS 22):
// its records come in RS 17 on the device's monitoring stream (16), which
// the partner subscribes.
void MonitoringRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  std::optional<PartnerMeeting> joined;
  constexpr std::int32_t kMonitoringStream = 16;
  const std::unique_ptr<RsPartnerScript> script = SubscribeAModule(run, joined, kMonitoringStream, 5, {1001});
  ASSERT_TRUE(script);
  RsMeetingTransport& transport = *joined->transport;
  const std::optional<BCommand> record = WhileTheMainQueueRuns(run.device, [&] { return script->AwaitMonitorData(); });
  ASSERT_TRUE(record) << script->Failure() << " " << transport.Failure();
  EXPECT_TRUE(std::regex_match(record->GetParamStringA(1).second,
                               std::regex("\\[\\{\"monitor\":1001,\"timestamp\":[0-9]+,\"type\":(9|10),\"value\":.+\\}\\]\n")))
      << record->GetParamStringA(1).second;
}

// The partner adds a Wi-Fi network (RS 42, answered by RS 43 on the
// configuration stream, 19): the application opens the install page, from
// which the device's browser (the stand-in) fetches the network's profile.
void WifiProfileRun() {
  // The install web server on an address of this run's own (two trees may
  // run this test at once), on the port it chose, as the opened URL says.
  peers::LoopbackBlock block;
  const std::string address = block.Address(9).to_string();
  ASSERT_TRUE(oxremotesupport::HttpServer::SetBindAddress(address));
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  std::optional<PartnerMeeting> joined;
  constexpr std::int32_t kConfigurationStream = 19;
  const std::unique_ptr<RsPartnerScript> script = SubscribeAModule(run, joined, kConfigurationStream, 6, {102});
  ASSERT_TRUE(script);
  RsMeetingTransport& transport = *joined->transport;
  const std::shared_ptr<ApplicationRecording> application = ApplicationRecording::Install();
  using Module = RsPartnerScript::ConfigurationModule;
  const std::optional<BCommand> answer = WhileTheMainQueueRuns(run.device, [&] {
    return script->SendConfigurationOperation(Module::Wifi, {102, L"w1", R"({"MWC_SSID": "Lab"})"})
               ? script->AwaitConfigurationResponse(Module::Wifi)
               : std::nullopt;
  });
  ASSERT_TRUE(answer) << script->Failure() << " " << transport.Failure();
  EXPECT_EQ(answer->GetParamInt(1).second, 1);
  EXPECT_EQ(answer->GetParamString(4).second, L"w1");
  EXPECT_EQ(answer->GetParamInt(5).second, 102);

  const std::vector<std::string> urls = application->Urls();
  ASSERT_EQ(urls.size(), 1u);
  std::smatch opened;
  ASSERT_TRUE(std::regex_match(urls.back(), opened,
                               std::regex(R"(http://localhost:(\d+)/([0-9a-f]{32})/installConfigs\?done=Return%20to%20App)")))
      << urls.back();
  const std::string port = opened[1];
  EXPECT_NE(port, "8080");
  peers::BrowserStandIn::Options options;
  options.connectTo = "localhost:" + port + ":" + address + ":" + port;
  const peers::BrowserStandIn browser(options);
  const peers::BrowserStandIn::Visit visit =
      WhileTheMainQueueRuns(run.device, [&] { return browser.Open(urls.back()); });
  ASSERT_EQ(visit.answers.size(), 3u);
  const peers::BrowserStandIn::Answer& profile = visit.answers[1];
  EXPECT_EQ(profile.url, "http://localhost:" + port + "/" + std::string(opened[2]) + "/install");
  EXPECT_EQ(profile.status, 200) << profile.error;
  EXPECT_EQ(profile.Header("Content-Type"), std::string("application/x-apple-aspen-config"));
  EXPECT_NE(profile.body.find("<key>SSID_STR</key>"), std::string::npos) << profile.body;
  EXPECT_NE(profile.body.find("<string>Lab</string>"), std::string::npos) << profile.body;
  EXPECT_NE(profile.body.find("<string>Oxbrindle KQ: Ann</string>"), std::string::npos) << profile.body;
  EXPECT_EQ(visit.answers[2].status, 200);
  EXPECT_EQ(visit.otherLinks, std::vector<std::string>{"oxsqcustomer1:return"});
}

// Each remote-support session has its data-transceiver manager, with its two
// command services, for as long as the session lives.
void TransferManagerRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  // The services name their workers at level 70.
  oxhelper::SetLogLevel(70);
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntil(run, joined, RsPartnerScript::Step::Confirmation);
  ASSERT_TRUE(script);
  ASSERT_EQ(script->ReceivedOf(50).size(), 1u);
  std::weak_ptr<oxdatatransceiver::DataTransceiverManager> weak;
  {
    const auto entry = run.device.application.GetSessionManager()->GetIncomingSession(
        static_cast<std::int32_t>(GuiDevice::SessionId()));
    ASSERT_TRUE(entry);
    const auto feature = entry->GetSession()->GetSessionEndpoint()->GetFileTransferFeature();
    ASSERT_TRUE(feature);
    const auto manager =
        std::dynamic_pointer_cast<oxdatatransceiver::DataTransceiverManager>(feature->GetDataTransceiverManager());
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->PartnerSupportsMeetingCommands());
    weak = manager;
  }
  const auto named = [&](const std::wstring& line) {
    int count = 0;
    for (const auto& [level, text] : run.log.Lines()) count += text == line ? 1 : 0;
    return count;
  };
  EXPECT_EQ(named(L"Thread: Handle incoming DataTransceiver commands"), 1);
  EXPECT_EQ(named(L"Thread: Handle incoming ClassicalFT commands"), 1);
  EXPECT_EQ(oxdatatransceiver::DataTransceiverCommandsService::GetRunningWorkerCount(), 2);
  // The session holds the classical file transfer. A partner's RequestSession
  // (as the file-transfer module hands it on) makes the serving instance,
  // which opens its file-transfer stream and waits until it is subscribed.
  EXPECT_EQ(named(L"DataTransceiverManager::AddTransceiver: ClassicalFileTransfer"), 1);
  {
    const auto entry = run.device.application.GetSessionManager()->GetIncomingSession(
        static_cast<std::int32_t>(GuiDevice::SessionId()));
    ASSERT_TRUE(entry);
    const auto endpoint =
        std::dynamic_pointer_cast<oxremotesupportsession::RemoteSupportEndpointServer>(entry->GetSession());
    ASSERT_TRUE(endpoint);
    auto request = std::make_shared<BCommand>(200, 4, std::shared_ptr<const BCommand>());
    request->SetSourceParticipant(ScriptOptions().self);
    request->AddParamInt(36, 0x11223344);
    endpoint->GetRemoteSupportBaseSession()->ReceiveFTModuleCommand(request);
  }
  // Its stream opened, the serving instance answers: ReplySession.
  const std::optional<BCommand> reply = WhileTheMainQueueRuns(run.device, [&]() -> std::optional<BCommand> {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<BCommand> next = joined->transport->Receive(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!next) return std::nullopt;
      if (next->GetCommandClass() == 4 && next->GetCommandType() == 200) return next;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(reply) << joined->transport->Failure();
  EXPECT_EQ(reply->GetParamInt(21).second, 65537);

  // The partner ends the session (RS 12, answered with RS 13, then its RS
  // 15): the manager goes with it, and so do its workers.
  // Taken while the session is there: once it ended the device knows none.
  const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
  ASSERT_NE(session, 0);
  BCommand teardown(12, 12, std::shared_ptr<const BCommand>());
  teardown.AddParamInt(1, 1);
  ASSERT_TRUE(joined->transport->Send(teardown));
  EXPECT_TRUE(AwaitFromTheDevice(run.device, *joined->transport, 13)) << joined->transport->Failure();
  ASSERT_TRUE(joined->transport->Send(BCommand(15, 12, std::shared_ptr<const BCommand>())));
  const auto sessions = run.device.application.GetSessionManager();
  EXPECT_TRUE(run.device.Eventually([&] { return !sessions->HasIncomingSessionWithId(session); }));
  EXPECT_TRUE(run.device.Eventually([&] { return weak.expired(); })) << "the session's manager stays";
  // A weak reference expires as the manager's end begins; the workers end in it.
  EXPECT_TRUE(run.device.Eventually(
      [] { return oxdatatransceiver::DataTransceiverCommandsService::GetRunningWorkerCount() == 0; }));
  EXPECT_FALSE(run.log.Contains(L"DataTransceiverClassicalFileTransfer::CreateInstance: no instance for mode 2", 300));
}

// Allowed, the partner gets the chat screen pushed on the device; chatting
// becomes possible when the chat module starts; a message each way, the
// partner's clipboard text on the pasteboard, its nudge an event of the
// screen; the partner's end (RS 12) takes the screen away again.
void ChatRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  // Every line of the session on the hub (1045) names the session it is of.
  std::mutex linesMutex;
  std::vector<std::optional<std::int32_t>> lineSessions;
  const boost::signals2::scoped_connection lines(oxshared::CEventHub::GetInstance()->ConnectEvent(
      oxshared::EventRemoteSupportMessage,
      [&](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
        std::optional<std::int32_t> named;
        if (properties && properties->HasValue(oxshared::EventParam::SessionId)) {
          named = properties->GetInt(oxshared::EventParam::SessionId);
        }
        std::lock_guard lock(linesMutex);
        lineSessions.push_back(named);
      }));
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);
  // Taken while the session is there: once the partner ended it, the device
  // knows no session any more.
  const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
  ASSERT_NE(session, 0);
  // The device's chat messages come on its chat stream, which the partner subscribes.
  ASSERT_TRUE(SubscribeTheDevicesStream(run, *joined->transport, RsMeetingTransport::kChatStream));
  const auto navigation = run.device.application.Wiring().Delegate().rootNavigationController();
  ASSERT_TRUE(navigation);
  std::shared_ptr<oxgui::ChatViewController> chat;
  ASSERT_TRUE(run.device.Eventually([&] {
    chat = ShownChat(run.device);
    return chat && chat->isChatPossible();
  })) << run.device.ui.Dump();
  EXPECT_EQ(navigation->viewControllers().size(), 2u);

  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->SendChatMessage(L"Hello from Ann"); }));
  EXPECT_TRUE(run.device.Eventually([&] { return Shows(*chat, "in Ann: Hello from Ann"); }))
      << ::testing::PrintToString(Entries(*chat));
  ASSERT_TRUE(run.device.ui.PasteText(*chat->messageTextField, "Hi Ann"));
  ASSERT_TRUE(run.device.ui.TapButton(*chat->messageTextField->rightActionButton()));
  EXPECT_TRUE(Shows(*chat, "out: Hi Ann"));
  const std::optional<std::wstring> answer =
      WhileTheMainQueueRuns(run.device, [&] { return script->AwaitChatMessage(); });
  EXPECT_EQ(answer, std::optional<std::wstring>(L"Hi Ann")) << script->Failure();

  // The partner's clipboard text lands on the pasteboard as it came, with a line of the screen.
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->SendClipboardText(L"one\r\ntwo"); }));
  EXPECT_TRUE(run.device.Eventually([] {
    const oxplatform::PlatformStringRef text = oxplatform::Pasteboard::generalPasteboard().string();
    return text && text->ToUtf8() == "one\r\ntwo";
  }));
  const auto line = [](const char* id) {
    return "event: " + oxhelper::WStringToString(oxhelper::LoadLocalizedString(std::string_view(id)));
  };
  EXPECT_TRUE(run.device.Eventually([&] { return Shows(*chat, line("IDS_CLIPBOARD_RECEIVED")); }));
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->Nudge(); }));
  EXPECT_TRUE(run.device.Eventually([&] { return Shows(*chat, line("IDS_NUDGE_NOTIFICATION")); }))
      << ::testing::PrintToString(Entries(*chat));

  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->End(); })) << script->Failure();
  EXPECT_TRUE(run.device.Eventually([&] { return navigation->viewControllers().size() == 1u; }))
      << run.device.ui.Dump();
  EXPECT_TRUE(std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController()));
  EXPECT_TRUE(navigation->isNavigationBarHidden());
  std::lock_guard lock(linesMutex);
  // The partner's arrival, the clipboard's line and the nudge's at least.
  EXPECT_GE(lineSessions.size(), 3u);
  for (const std::optional<std::int32_t>& named : lineSessions) {
    EXPECT_EQ(named, std::optional<std::int32_t>(session));
  }
}

// The device's next file-transfer command (class 4) of the type, taken while
// the main queue runs, with the type of the device's stream it came on;
// none within the bound.
std::optional<std::pair<BCommand, std::int32_t>> AwaitFileTransferCommand(GuiDevice& device,
                                                                         RsMeetingTransport& transport,
                                                                         std::uint8_t type) {
  return WhileTheMainQueueRuns(device, [&]() -> std::optional<std::pair<BCommand, std::int32_t>> {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      // The device's file stream, once it opened it for its answers.
      transport.Subscribe(RsMeetingTransport::kFileStream);
      std::optional<BCommand> next = transport.Receive(std::chrono::milliseconds(50));
      if (next && next->GetCommandClass() == 4 && next->GetCommandType() == type)
        return std::make_pair(std::move(*next), transport.LastStreamType().value_or(-1));
      if (!transport.Failure().empty()) return std::nullopt;
    }
    return std::nullopt;
  });
}

// The partner's file-transfer requests travel on its own file stream, through
// the router, to the device's serving instance, whose answers come back on
// the device's file stream: the session (ReplySession, the partner flag's
// value), the listing of the shared folder's root.
void FileTransferRequestsRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  std::filesystem::create_directories(oxplatform::AppHome::Documents());
  std::ofstream(oxplatform::AppHome::Documents() / "notes.txt") << "some notes";
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);
  RsMeetingTransport& transport = *joined->transport;

  BCommand session(200, 4, std::shared_ptr<const BCommand>());
  session.AddParamInt(1, 1001);
  session.AddParamUInt(36, 0x11223344);
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return transport.Send(session); }));
  const auto reply = AwaitFileTransferCommand(run.device, transport, 200);
  ASSERT_TRUE(reply) << transport.Failure();
  EXPECT_EQ(reply->second, RsMeetingTransport::kFileStream);
  EXPECT_EQ(reply->first.GetParamInt(21).second, 65537);

  BCommand listing(201, 4, std::shared_ptr<const BCommand>());
  listing.AddParamInt(1, 1001);
  listing.AddParamUInt(36, 0x11223345);
  listing.AddParamStringA(37, "/");
  listing.AddParamString(2, L"/");
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return transport.Send(listing); }));
  const auto contents = AwaitFileTransferCommand(run.device, transport, 201);
  ASSERT_TRUE(contents) << transport.Failure();
  EXPECT_EQ(contents->second, RsMeetingTransport::kFileStream);
  EXPECT_EQ(contents->first.GetParamUInt(36).second, 0x11223345u);
  const oxhelper::ByteArrayTuple bytes = contents->first.Serialize();
  const std::string all(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
  EXPECT_TRUE(all.find("notes.txt") != std::string::npos ||
              all.find(std::string("n\0o\0t\0e\0s\0", 10)) != std::string::npos)
      << "notes.txt is not listed";
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->End(); })) << script->Failure();
}

// The full partner (the product's client instance with its own engine) over
// the meeting: it starts (session, root listing), downloads, uploads into the
// device's documents folder, onto nothing, onto an equal prefix (resumed after
// the CRC-32 check) and onto a changed one (written anew), and downloads
// again, onto nothing and onto an equal prefix; every copy ends equal to its
// source.
void PartnerFileTransferRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  const std::filesystem::path partnerFiles = documents.parent_path() / "partner";
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);
  // Each file sent and each file received puts its line on the hub, which
  // the session's chat screen shows: the session's file-transfer status
  // handler is the device's.
  const FileLinesOnTheHub fileLines(*oxshared::CEventHub::GetInstance(),
                                    static_cast<std::int32_t>(GuiDevice::SessionId()));
  const std::wstring receivedText = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_FILE_RECEIVED"));
  const std::wstring sentText = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_FILE_HAS_BEEN_SENT"));
  std::optional<peers::FtPartnerClient> client;
  client.emplace(*joined->transport, partnerFiles / "received");
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return client->Start(kBound); }))
      << client->Failure() << " " << ::testing::PrintToString(client->Calls());

  struct Case {
    const char* name;
    bool upload;
    std::size_t prefix;  // bytes already at the target
    bool changed;        // their first byte differs
  };
  // A download first and last: each transfer after one is begun and ends
  // (the device's stream restarts its compressor once the file's bytes do
  // not compress, and every command after that must still read).
  const Case cases[] = {{"download", false, 0, false},
                        {"upload after a download", true, 0, false},
                        {"upload onto an equal prefix", true, 300000, false},
                        {"upload onto a changed prefix", true, 300000, true},
                        {"download after uploads", false, 0, false},
                        {"download onto an equal prefix", false, 300000, false}};
  std::uint32_t seed = 105;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = RandomBytes(1 << 20, ++seed);
    const std::string name = "file" + std::to_string(seed) + ".bin";
    const std::filesystem::path from = c.upload ? partnerFiles / "sources" / name : documents / "out" / name;
    const std::filesystem::path to = c.upload ? documents / "in" / name : partnerFiles / "received" / "out" / name;
    WriteFileTransferFile(from, source);
    if (c.prefix != 0) {
      std::string prefix = source.substr(0, c.prefix);
      if (c.changed) prefix[0] = static_cast<char>(prefix[0] ^ 0x5A);
      WriteFileTransferFile(to, prefix);
    }
    const bool done = WhileTheMainQueueRuns(run.device, [&] {
      return c.upload ? client->Upload(from, "in", kBound) : client->Download("out", name, kBound);
    });
    if (!done) {
      for (const auto& [level, text] : run.log.Lines()) {
        if (text.find(L"ransfer") != std::wstring::npos || text.find(L"Classical") != std::wstring::npos)
          ADD_FAILURE() << level << " " << oxhelper::WStringToString(text);
      }
    }
    ASSERT_TRUE(done) << client->Failure() << " " << ::testing::PrintToString(client->Calls()) << " received "
                      << ::testing::PrintToString(client->Received()) << " " << joined->transport->Failure();
    // The receiving side's engine may end the file after the operation.
    EXPECT_TRUE(run.device.Eventually([&] {
      std::error_code error;
      return std::filesystem::file_size(to, error) == source.size() && FileBytes(to) == source;
    }));
    const std::wstring devicePath = oxhelper::StringToWString(c.upload ? to.string() : from.string());
    const FileLinesOnTheHub::Line line =
        c.upload ? FileLinesOnTheHub::Line{3, receivedText, devicePath}
                 : FileLinesOnTheHub::Line{0, sentText + L" " + oxhelper::StringToWString(name), devicePath};
    EXPECT_TRUE(run.device.Eventually([&] { return fileLines.Has(line); })) << fileLines.All();
  }
  WhileTheMainQueueRuns(run.device, [&] {
    client.reset();
    return true;
  });
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->End(); })) << script->Failure();
}

// With the user's "ClipboardSync" on before the session, the clipboard
// transceiver's text crosses the session each way: the partner's lands on
// the device's pasteboard with Unix line ends, the text the user puts on the
// pasteboard reaches the partner on the device's private stream to it.
void ClipboardRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
  ASSERT_TRUE(settings);
  settings->SetProperty(oxshared::UserSettingsKeys::ClipboardSync, true, true, oxhelper::ChangedByUser);
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);

  oxplatform::Pasteboard& pasteboard = oxplatform::Pasteboard::generalPasteboard();
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->SendTransceiverClipboardText(L"one\r\ntwo"); }));
  EXPECT_TRUE(run.device.Eventually([&] {
    const oxplatform::PlatformStringRef text = pasteboard.string();
    return text && text->ToUtf8() == "one\ntwo";
  })) << joined->transport->Failure();

  pasteboard.setString(oxplatform::PlatformString::StringWithUtf8("from the device"));
  const std::optional<std::wstring> received = WhileTheMainQueueRuns(run.device, [&]() -> std::optional<std::wstring> {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      // The pasteboard watcher's ticks (and the controller's pause) run on the world's clock.
      run.device.world.clock->Advance(oxdatatransceiver::PasteboardWatcher::PollInterval());
      // The device's private stream to the partner, once it opened it.
      joined->transport->Subscribe(RsMeetingTransport::kPrivateStream);
      const std::optional<std::wstring> text = script->AwaitTransceiverClipboardText(std::chrono::milliseconds(50));
      if (text == std::optional<std::wstring>(L"from the device")) return text;
    }
    return std::nullopt;
  });
  EXPECT_EQ(received, std::optional<std::wstring>(L"from the device"))
      << script->Failure() << " " << joined->transport->Failure();
  if (!received) {
    for (const auto& [level, text] : run.log.Lines()) {
      if (text.find(L"lipboard") != std::wstring::npos || text.find(L"rivate") != std::wstring::npos ||
          text.find(L"StreamManager") != std::wstring::npos) {
        ADD_FAILURE() << level << " " << oxhelper::WStringToString(text);
      }
    }
  }
  ASSERT_TRUE(WhileTheMainQueueRuns(run.device, [&] { return script->End(); })) << script->Failure();
}

// The GUI side sends control command 113 to the network side.
void SendBlackScreen(GuiDevice& device, std::optional<bool> flag) {
  BCommand blackScreen(113, 1, std::shared_ptr<const BCommand>());
  blackScreen.AddParamBool(1, flag.has_value());
  if (flag) blackScreen.AddParamBool(2, *flag);
  device.gui->SendCommand(blackScreen, 1);
}
// While the partner's session runs, the GUI side reports a black screen and
// its end; when the session has ended, the statistics writer holds one
// black-screen event with that period and the session's id.
void BlackScreenRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  WrittenStatistics statistics(run.device.world.settings);
  ASSERT_TRUE(run.device.Eventually([] {
    const auto configuration = oxclientbase::StatisticsConfiguration::Get();
    return configuration && configuration->IsEnabled(oxclientbase::kEventNetBlkscr1);
  })) << "the configuration did not enable the black-screen event";
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);
  const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());

  SendBlackScreen(run.device, true);
  SendBlackScreen(run.device, std::nullopt);
  ASSERT_TRUE(HubHasHandledWhatWasSent(run.device));
  EXPECT_EQ(statistics.Writer()->QueuedCount(), 0u) << "sent before the session's end";

  // The partner ends the session.
  BCommand teardown(12, 12, std::shared_ptr<const BCommand>());
  teardown.AddParamInt(1, 1);
  ASSERT_TRUE(joined->transport->Send(teardown));
  EXPECT_TRUE(AwaitFromTheDevice(run.device, *joined->transport, 13)) << joined->transport->Failure();
  ASSERT_TRUE(joined->transport->Send(BCommand(15, 12, std::shared_ptr<const BCommand>())));
  ASSERT_TRUE(run.device.Eventually([&] { return statistics.Writer()->QueuedCount() > 0; }))
      << "no black-screen event after the session's end";

  EXPECT_EQ(statistics.Writer()->QueuedCount(), 1u);
  statistics.Writer()->Flush();
  ASSERT_TRUE(run.device.Eventually([&] { return statistics.sender->Count() == 1; }));
  const std::vector<BCommand> events = BatchEvents(statistics.sender->At(0).command);
  ASSERT_EQ(events.size(), 1u);
  oxstatisticsevents::BlackScreenData sent;
  const oxhelper::ByteArrayTuple body = events[0].GetParam(2);
  ASSERT_TRUE(sent.ParseFromString(std::string(oxhelper::ByteArrayView(body))));
  ASSERT_EQ(sent.events_size(), 1);
  EXPECT_EQ(sent.events(0).state(), 0);
  EXPECT_TRUE(sent.events(0).has_starttime() && sent.events(0).has_endtime());
  EXPECT_EQ(sent.sessioncoredata().sessionid(), static_cast<std::uint32_t>(session));
}

// The session's statistics: the GUI side sets the session's statistics flag
// (session command 13 with parameter 4); once the partner has ended the
// session, the keep-alive server has the device's master report (command 37
// of class 3, with the session's duration and the platform), the writer one
// SessionStatistics event, and "ActiveSessionCount" is 0 again.
void SessionStatisticsRun() {
  RemoteSupportRun run(2);
  ASSERT_TRUE(run.world.Ready());
  WrittenStatistics statistics(run.device.world.settings, oxclientbase::kEventNetSessStat);
  ASSERT_TRUE(run.device.Eventually([] {
    const auto configuration = oxclientbase::StatisticsConfiguration::Get();
    return configuration && configuration->IsEnabled(oxclientbase::kEventNetSessStat);
  })) << "the configuration did not enable the session statistics event";
  std::optional<PartnerMeeting> joined;
  const std::unique_ptr<RsPartnerScript> script = PlayUntilTheModulesStarted(run, joined);
  ASSERT_TRUE(script);
  const std::shared_ptr<oxnetwork::MachineSettings> machine = oxnetwork::GetGlobalMachineSettings();
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->GetInt(oxclientbase::ClientSettingsKeys::ActiveSessionCount), 1);

  BCommand flag(13, 2, std::shared_ptr<const BCommand>());
  flag.AddParamInt(252, static_cast<std::int32_t>(GuiDevice::SessionId()));
  flag.AddParamBool(4, true);
  run.device.gui->SendCommand(flag, 1);
  ASSERT_TRUE(HubHasHandledWhatWasSent(run.device));

  BCommand teardown(12, 12, std::shared_ptr<const BCommand>());
  teardown.AddParamInt(1, 1);
  ASSERT_TRUE(joined->transport->Send(teardown));
  EXPECT_TRUE(AwaitFromTheDevice(run.device, *joined->transport, 13)) << joined->transport->Failure();
  ASSERT_TRUE(joined->transport->Send(BCommand(15, 12, std::shared_ptr<const BCommand>())));
  const auto reports = [&] {
    std::vector<peers::KeepAlivePeer::DeviceBuddy> found;
    for (const auto& buddy : run.world.peers.keepAlive.DeviceBuddyCommands()) {
      if (buddy.command.type == 37 && buddy.command.Class() == 3) found.push_back(buddy);
    }
    return found;
  };
  ASSERT_TRUE(run.device.Eventually([&] { return !reports().empty(); })) << "no command 37 at the keep-alive server";
  ASSERT_TRUE(run.device.Eventually([&] { return statistics.Writer()->QueuedCount() > 0; }))
      << "no session statistics event after the session's end";
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].command.params.count(109), 1u);
  EXPECT_EQ(reports()[0].command.params.count(111), 1u);
  EXPECT_EQ(machine->GetInt(oxclientbase::ClientSettingsKeys::ActiveSessionCount), 0);
  EXPECT_EQ(statistics.Writer()->QueuedCount(), 1u);
  statistics.Writer()->Flush();
  ASSERT_TRUE(run.device.Eventually([&] { return statistics.sender->Count() == 1; }));
  const std::vector<BCommand> events = BatchEvents(statistics.sender->At(0).command);
  ASSERT_EQ(events.size(), 1u);
  oxstatisticsevents::SessionStatistics sent;
  const oxhelper::ByteArrayTuple body = events[0].GetParam(2);
  ASSERT_TRUE(sent.ParseFromString(std::string(oxhelper::ByteArrayView(body))));
  EXPECT_EQ(sent.platform(), "arm");
  EXPECT_EQ(sent.ostype(), oxstatisticsevents::OSTypeEnum(4));
  EXPECT_TRUE(sent.has_connectionduration());
  EXPECT_TRUE(sent.has_coredata());
}

// The session-started command names no connection kind: the partner's mode
// (10) makes the session remote support. Its stream waits for the GUI side's
// participant state, which the device serves once the meeting's owner (the
// partner) has handed its manager over.
TEST(RemoteSupportEndToEnd, AnAllowedPartnerIsOfferedTheRemoteSupportStream) {
  startworld::InChild([] {
    RemoteSupportRun run(2);
    ASSERT_TRUE(run.world.Ready());
    EXPECT_TRUE(LoginAndJoinUntilTheStreamIsOffered(run));
  });
}

// The partner's commands travel on a remote-support stream of its own, which
// the meeting subscribes the device to; the device answers on its stream once
// the partner subscribed it.
TEST(RemoteSupportEndToEnd, AnAllowedPartnerNegotiatesRemoteSupportOnTheDevicesStreams) {
  for (const int negotiation : {1, 2}) {
    SCOPED_TRACE(negotiation);
    startworld::InChild([negotiation] { RoadRun(negotiation); });
  }
}

TEST(RemoteSupportEndToEnd, ThePartnerGetsTheScreenshotTheUserTakes) { startworld::InChild(ScreenshotRun); }

TEST(RemoteSupportEndToEnd, ThePartnerReceivesTheMonitoringRecordsItAsksFor) { startworld::InChild(MonitoringRun); }

TEST(RemoteSupportEndToEnd, ThePartnersWifiNetworkReachesTheBrowserAsAProfile) { startworld::InChild(WifiProfileRun); }

TEST(RemoteSupportEndToEnd, ASilentPartnerIsEndedByTheSetUpWatchdog) { startworld::InChild(SilentPartnerRun); }

// The end's commands are still on the device's streams when the session's
// end comes: the carrier's stop, the device's leave of its own meeting and
// the network's stop wait for them.
TEST(RemoteSupportEndToEnd, AShutdownWhileASessionRunsEndsItWithThePartner) {
  startworld::InChild(ShutdownWhileRunningRun);
}

TEST(RemoteSupportEndToEnd, TheUserAndThePartnerChatOnTheSessionsChatScreen) { startworld::InChild(ChatRun); }

TEST(RemoteSupportEndToEnd, TheClipboardTextCrossesTheSessionEachWay) { startworld::InChild(ClipboardRun); }

TEST(RemoteSupportEndToEnd, ThePartnersFileTransferRequestsAreAnsweredOnTheFileStreams) {
  startworld::InChild(FileTransferRequestsRun);
}

TEST(RemoteSupportEndToEnd, TheFullPartnerUploadsAndDownloadsResumingAfterAnEqualPrefix) {
  startworld::InChild(PartnerFileTransferRun);
}

TEST(RemoteSupportEndToEnd, EachSessionHasItsTransferManagerForItsLife) { startworld::InChild(TransferManagerRun); }

TEST(RemoteSupportEndToEnd, ABlackScreenDuringTheSessionIsReportedOnceAtItsEnd) { startworld::InChild(BlackScreenRun); }

TEST(RemoteSupportEndToEnd, TheSessionsStatisticsReachTheMasterAndTheWriterAtItsEnd) {
  startworld::InChild(SessionStatisticsRun);
}

// Denied, the partner is refused at its login: no meeting, no remote-support
// session.
TEST(RemoteSupportEndToEnd, ADeniedPartnerGetsNoRemoteSupportSession) {
  startworld::InChild([] {
    RemoteSupportRun run(2);
    ASSERT_TRUE(run.world.Ready());
    EXPECT_FALSE(LoginAndJoinUntilTheStreamIsOffered(run, "IDS_CANCEL"));
    EXPECT_TRUE(run.device.Eventually(
        [&] { return run.log.Contains(L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied", 200); }));
    EXPECT_FALSE(run.log.Contains(L"::StartPseudoRouter(): PseudoRouter has been started"));
    EXPECT_FALSE(run.log.Contains(L"started setup phase watchdog"));
  });
}

}  // namespace
}  // namespace oxtest::remote_support_end_to_end_test
