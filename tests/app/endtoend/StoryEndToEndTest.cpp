// The whole story of a remote-support session in one process, as the device
// lives it: online at the master, the partner's route request relayed, the
// classic session with its encryption, the login the user allows on the
// prompt, the remote-support set-up, every module serving the partner
// (chat, screenshot, monitoring, a Wi-Fi profile fetched by the browser,
// clipboard both ways, a file each way), the end, and the session's
// statistics at the master and in the statistics writer. Two more endings:
// a partner that falls silent during the set-up, and the application stopped
// during a file transfer. Every run is a child process with a home of its
// own; a failure prints the window stack and every peer's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/clipboard/PasteboardWatcher.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/Pasteboard.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/screen/CScreenshotLoaderiOS.h"
#include "statistics/BCommandWriter.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/Filetransfer.pb.h"
#include "statistics/SessionStatistics.pb.h"
#include "statistics/StatisticsConfiguration.h"
#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/app/endtoend/RemoteSupportRun.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/partner/FtPartnerClient.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/TestPictures.h"
#include "tests/support/FileBytes.h"
#include "ui/chat/ChatViewController.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::story_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using namespace std::chrono_literals;
using oxhelper::BCommand;
using peers::RsMeetingTransport;
using peers::RsPartnerScript;

enum class StoryEnding {
  // The partner ends the session after using every module.
  ThePartnerEnds,
  // The partner falls silent after its confirmation (RS 9), without its
  // set-up's completion (RS 6): the set-up's watchdog ends the session.
  ThePartnerFallsSilent,
  // The application stops while a file goes to the partner.
  TheApplicationStops,
};

constexpr std::int32_t kStoryMonitoringStream = 16;
constexpr std::int32_t kStoryConfigurationStream = 19;
// The monitoring module and the processor's load; the Wi-Fi module and its add operation.
constexpr std::int32_t kStoryMonitoringModule = 5;
constexpr std::int32_t kStoryProcessorLoad = 1001;
constexpr std::int32_t kStoryWifiModule = 6;
constexpr std::int32_t kStoryAddOperation = 102;
// The hub's session states: running, torn down, ended.
constexpr std::int32_t kStoryRunning = 8;
constexpr std::int32_t kStoryTornDown = 16;
constexpr std::int32_t kStoryEnded = 32;

// Ann's login; her session information asks for the session's statistics
// (19), which the GUI side hands on as the session's statistics flag
// (session command 13 {4: true}).
LoginScript StoryLogin() {
  LoginScript script = AnnScript();
  script.sessionInformation.AddParamBool(19, true);
  return script;
}

// The device's master reports (command 37 of class 3) at the keep-alive server.
std::vector<peers::KeepAlivePeer::DeviceBuddy> StoryMasterReports(const Peers& peers) {
  std::vector<peers::KeepAlivePeer::DeviceBuddy> found;
  for (const auto& buddy : peers.keepAlive.DeviceBuddyCommands()) {
    if (buddy.command.type == 37 && buddy.command.Class() == 3) found.push_back(buddy);
  }
  return found;
}

// Whether the network side's record of the session has its statistics flag.
bool StoryStatisticsFlag(std::uint32_t session) {
  for (const auto& record : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    if (record->sessionId == session && record->statisticsFlag) return true;
  }
  return false;
}

// The events of the kind in the batches the writer sent: an event's header
// (parameter 1) holds its texts.
std::vector<BCommand> StoryEventsOf(const RecordingStatisticSender& sender, const oxhelper::StatisticsEvent& event) {
  const oxhelper::StatisticsHeader& codes = event.GetHeader();
  std::vector<BCommand> found;
  for (std::size_t i = 0; i < sender.Count(); ++i) {
    for (const BCommand& command : BatchEvents(sender.At(i).command)) {
      const oxhelper::ByteArrayTuple header = command.GetParam(1);
      const std::string texts(oxhelper::ByteArrayView(header));
      if (texts.find(codes.at("G")) != std::string::npos && texts.find(codes.at("E")) != std::string::npos) {
        found.push_back(command);
      }
    }
  }
  return found;
}

template <typename Message>
std::optional<Message> StoryEventMessage(const BCommand& event) {
  Message message;
  const oxhelper::ByteArrayTuple body = event.GetParam(2);
  if (!message.ParseFromString(std::string(oxhelper::ByteArrayView(body)))) return std::nullopt;
  return message;
}

std::uint32_t StoryCrc32(const std::string& bytes) { return oxhelper::CalcCRC32(bytes.data(), bytes.size()); }

// The localized text of an id, as the chat screen shows an event line.
std::string StoryEventLine(const char* id) {
  return "event: " + oxhelper::WStringToString(oxhelper::LoadLocalizedString(std::string_view(id)));
}

// The world before the session: the profile server on an address of the
// run's own (on the port it chose, as the opened URL says), a device on system 8.4 (its
// monitoring knows the Wi-Fi network's name there), the user's
// "ClipboardSync" on and the usage statistics with the session statistics
// and the file-transfer events enabled.
class StoryWorld {
 public:
  StoryWorld() {
    profiles_ = block_.Address(9);
    if (profiles_) oxremotesupport::HttpServer::SetBindAddress(profiles_->to_string());
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = "8.4";
    profile.systemBuild = "12H143";
    profile.wifiName = "Lab";
    oxplatform::SetDeviceProfile(profile);
    run_.emplace(2);
    if (!run_->world.Ready()) return;
    const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
    if (!settings) return;
    settings->SetProperty(oxshared::UserSettingsKeys::ClipboardSync, true, true, oxhelper::ChangedByUser);
    statistics_.emplace(
        run_->device.world.settings,
        std::vector<const oxhelper::StatisticsEvent*>{&oxclientbase::kEventNetSessStat, &oxclientbase::kEventDtFtFile});
    ready_ = run_->device.Eventually([] {
      const auto configuration = oxclientbase::StatisticsConfiguration::Get();
      return configuration && configuration->IsEnabled(oxclientbase::kEventNetSessStat) &&
             configuration->IsEnabled(oxclientbase::kEventDtFtFile);
    });
  }
  ~StoryWorld() {
    statistics_.reset();
    run_.reset();
    oxplatform::ResetDeviceProfile();
  }
  StoryWorld(const StoryWorld&) = delete;
  StoryWorld& operator=(const StoryWorld&) = delete;

  bool Ready() const { return profiles_ && ready_; }
  RemoteSupportRun& Run() { return *run_; }
  GuiDevice& Device() { return run_->device; }
  WrittenStatistics& Statistics() { return *statistics_; }
  std::string ProfileAddress() const { return profiles_ ? profiles_->to_string() : std::string(); }

 private:
  peers::LoopbackBlock block_;
  std::optional<boost::asio::ip::address_v4> profiles_;
  std::optional<RemoteSupportRun> run_;
  std::optional<WrittenStatistics> statistics_;
  bool ready_ = false;
};

// What the story keeps while it runs, printed when it fails.
struct StoryJournal {
  explicit StoryJournal(GuiDevice& device)
      : hub(*oxshared::CEventHub::GetInstance(), SessionJournalOnTheHub::kAnySession), lines(device) {}

  void Print(const RsPartnerScript* script, const LogCapture& log) const {
    std::string types;
    if (script) {
      for (const RsPartnerScript::Record& record : script->Records()) {
        types += (record.sent ? " >" : " <") + std::to_string(record.command.GetCommandClass()) + "/" +
                 std::to_string(record.command.GetCommandType());
      }
    }
    std::fprintf(stderr, "hub states %s; program lines:\n%spartner's commands:%s\ndevice's log:\n",
                 ::testing::PrintToString(hub.States()).c_str(), lines.All().c_str(), types.c_str());
    for (const auto& [level, text] : log.Lines()) {
      if (level >= 100) std::fprintf(stderr, "%d %s\n", level, oxhelper::WStringToString(text).c_str());
    }
    std::fflush(stderr);
  }

  SessionJournalOnTheHub hub;
  SessionLines lines;
};

// Runs `print` when the scenario has failed, as it goes.
struct StoryFailurePrint {
  ~StoryFailurePrint() {
    if (startworld::ScenarioFailed()) print();
  }
  std::function<void()> print;
};

// The chat screen the session pushed, once chatting is possible.
std::shared_ptr<oxgui::ChatViewController> StoryChatScreen(RemoteSupportRun& run, RsMeetingTransport& transport) {
  GuiDevice& device = run.device;
  if (!SubscribeTheDevicesStream(run, transport, RsMeetingTransport::kChatStream)) return nullptr;
  std::shared_ptr<oxgui::ChatViewController> chat;
  EXPECT_TRUE(device.Eventually([&] {
    chat = ShownChat(device);
    return chat && chat->isChatPossible();
  })) << device.ui.Dump();
  return chat;
}

// A message each way on the chat screen.
void StoryChat(GuiDevice& device, RsPartnerScript& script, oxgui::ChatViewController& chat) {
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return script.SendChatMessage(L"Hello from Ann"); }));
  EXPECT_TRUE(device.Eventually([&] { return Shows(chat, "in Ann: Hello from Ann"); }))
      << ::testing::PrintToString(Entries(chat));
  ASSERT_TRUE(device.ui.PasteText(*chat.messageTextField, "Hi Ann"));
  ASSERT_TRUE(device.ui.TapButton(*chat.messageTextField->rightActionButton()));
  const std::optional<std::wstring> answer = WhileTheMainQueueRuns(device, [&] { return script.AwaitChatMessage(); });
  EXPECT_EQ(answer, std::optional<std::wstring>(L"Hi Ann")) << script.Failure();
}

// RS 48; once the chat screen asks the user for a screenshot, the user takes
// one (a 640 x 1136 PNG put into the photo library of the device's home); the
// partner gets it in RS 49, in points (scale 2).
void StoryScreenshot(RemoteSupportRun& run, RsPartnerScript& script, RsMeetingTransport& transport,
                     const oxgui::ChatViewController& chat) {
  GuiDevice& device = run.device;
  ASSERT_TRUE(SubscribeTheDevicesStream(run, transport, RsMeetingTransport::kScreenshotStream));
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return script.RequestScreenshot(); })) << transport.Failure();
  ASSERT_TRUE(device.Eventually([&] { return Shows(chat, StoryEventLine("IDS_TAKE_SCREENSHOT")); }))
      << ::testing::PrintToString(Entries(chat));
  ASSERT_TRUE(device.Eventually([] {
    const auto loader =
        std::dynamic_pointer_cast<oxremotesupport::CScreenshotLoaderiOS>(oxremotesupport::GetScreenshotLoader());
    const auto watcher = loader ? loader->AssetLibraryLoader() : nullptr;
    return watcher && watcher->library()->changeObserverCount() > 0;
  })) << "the screenshot request was not armed";
  PlacePicture(oxplatform::AppHome::Library() / "Photos", "IMG_0001", TwoColourPng(640, 1136),
               Sidecar(oxplatform::GetClock()->WallTimeMicroseconds() + 1'000'000));
  const std::optional<RsPartnerScript::Screenshot> screenshot =
      WhileTheMainQueueRuns(device, [&] { return script.AwaitScreenshot(); });
  ASSERT_TRUE(screenshot) << script.Failure() << " " << transport.Failure();
  EXPECT_EQ(screenshot->result, 1);
  EXPECT_EQ(screenshot->width, std::optional<std::int32_t>(320));
  EXPECT_EQ(screenshot->height, std::optional<std::int32_t>(568));
  ASSERT_GT(screenshot->png.size(), 24u);
  EXPECT_EQ(std::string(screenshot->png.begin() + 1, screenshot->png.begin() + 4), "PNG");
}

// The processor's load asked for (RS 22): a JSON record in RS 17 on the
// device's monitoring stream.
void StoryMonitoring(RemoteSupportRun& run, RsPartnerScript& script, RsMeetingTransport& transport) {
  GuiDevice& device = run.device;
  ASSERT_TRUE(SubscribeTheDevicesStream(run, transport, kStoryMonitoringStream));
  const std::vector<std::int32_t> wanted{kStoryProcessorLoad};
  ASSERT_EQ(
      WhileTheMainQueueRuns(device, [&] { return script.RequestProvidedFeatures(kStoryMonitoringModule, wanted); }),
      std::optional<std::vector<std::int32_t>>(wanted))
      << script.Failure();
  const std::optional<BCommand> record = WhileTheMainQueueRuns(device, [&] { return script.AwaitMonitorData(); });
  ASSERT_TRUE(record) << script.Failure() << " " << transport.Failure();
  EXPECT_TRUE(
      std::regex_match(record->GetParamStringA(1).second,
                       std::regex("\\[\\{\"monitor\":1001,\"timestamp\":[0-9]+,\"type\":(9|10),\"value\":.+\\}\\]\n")))
      << record->GetParamStringA(1).second;
}

// A Wi-Fi network added (RS 42, answered by RS 43): the application opens the
// install page, from which the device's browser (the stand-in) fetches the
// network's profile.
void StoryWifiProfile(StoryWorld& world, RsPartnerScript& script, RsMeetingTransport& transport,
                      const ApplicationRecording& application) {
  GuiDevice& device = world.Device();
  ASSERT_TRUE(SubscribeTheDevicesStream(world.Run(), transport, kStoryConfigurationStream));
  const std::vector<std::int32_t> wanted{kStoryAddOperation};
  ASSERT_EQ(WhileTheMainQueueRuns(device, [&] { return script.RequestProvidedFeatures(kStoryWifiModule, wanted); }),
            std::optional<std::vector<std::int32_t>>(wanted))
      << script.Failure();
  using Module = RsPartnerScript::ConfigurationModule;
  const std::optional<BCommand> answer = WhileTheMainQueueRuns(device, [&] {
    return script.SendConfigurationOperation(Module::Wifi, {kStoryAddOperation, L"w1", R"({"MWC_SSID": "Lab"})"})
               ? script.AwaitConfigurationResponse(Module::Wifi)
               : std::nullopt;
  });
  ASSERT_TRUE(answer) << script.Failure() << " " << transport.Failure();
  EXPECT_EQ(answer->GetParamInt(1).second, 1);
  const std::vector<std::string> urls = application.Urls();
  ASSERT_EQ(urls.size(), 1u);
  std::smatch opened;
  ASSERT_TRUE(std::regex_match(urls.back(), opened,
                               std::regex(R"(http://localhost:(\d+)/[0-9a-f]{32}/installConfigs\?done=Return%20to%20App)")))
      << urls.back();
  const std::string port = opened[1];
  peers::BrowserStandIn::Options options;
  options.connectTo = "localhost:" + port + ":" + world.ProfileAddress() + ":" + port;
  const peers::BrowserStandIn browser(options);
  const peers::BrowserStandIn::Visit visit = WhileTheMainQueueRuns(device, [&] { return browser.Open(urls.back()); });
  ASSERT_EQ(visit.answers.size(), 3u);
  EXPECT_EQ(visit.answers[1].status, 200) << visit.answers[1].error;
  EXPECT_NE(visit.answers[1].body.find("<string>Lab</string>"), std::string::npos) << visit.answers[1].body;
}

// The clipboard both ways: the partner's text through its clipboard module
// (onto the pasteboard as it came, a line of the chat screen) and through the
// clipboard transceiver (with Unix line ends); the text the user puts on the
// pasteboard reaches the partner on the device's private stream to it.
void StoryClipboard(GuiDevice& device, RsPartnerScript& script, RsMeetingTransport& transport,
                    const oxgui::ChatViewController& chat) {
  oxplatform::Pasteboard& pasteboard = oxplatform::Pasteboard::generalPasteboard();
  const auto onThePasteboard = [&](const std::string& expected) {
    return device.Eventually([&] {
      const oxplatform::PlatformStringRef text = pasteboard.string();
      return text && text->ToUtf8() == expected;
    });
  };
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return script.SendClipboardText(L"one\r\ntwo"); }));
  EXPECT_TRUE(onThePasteboard("one\r\ntwo"));
  EXPECT_TRUE(device.Eventually([&] { return Shows(chat, StoryEventLine("IDS_CLIPBOARD_RECEIVED")); }));
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return script.SendTransceiverClipboardText(L"three\r\nfour"); }));
  EXPECT_TRUE(onThePasteboard("three\nfour")) << transport.Failure();

  pasteboard.setString(oxplatform::PlatformString::StringWithUtf8("from the device"));
  const std::optional<std::wstring> received = WhileTheMainQueueRuns(device, [&]() -> std::optional<std::wstring> {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      // The pasteboard watcher's ticks run on the world's clock.
      device.world.clock->Advance(oxdatatransceiver::PasteboardWatcher::PollInterval());
      transport.Subscribe(RsMeetingTransport::kPrivateStream);
      const std::optional<std::wstring> text = script.AwaitTransceiverClipboardText(50ms);
      if (text == std::optional<std::wstring>(L"from the device")) return text;
    }
    return std::nullopt;
  });
  EXPECT_EQ(received, std::optional<std::wstring>(L"from the device"))
      << script.Failure() << " " << transport.Failure();
}

// The files of a transfer: the partner's below its own folder, the device's
// in its documents.
struct StoryFiles {
  std::filesystem::path documents = oxplatform::AppHome::Documents();
  std::filesystem::path partner = documents.parent_path() / "partner";
};

// A file each way through the partner's file-transfer client: uploaded into
// the device's "in", then downloaded from its "out" (the device sends it);
// each copy with the CRC-32 of its source. The client owns the transport
// while it lives.
void StoryFileTransfer(GuiDevice& device, RsMeetingTransport& transport, std::uint64_t& uploadedSize,
                       std::uint64_t& sentSize) {
  const StoryFiles files;
  std::optional<peers::FtPartnerClient> client;
  client.emplace(transport, files.partner / "received");
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return client->Start(kBound); })) << client->Failure();
  const std::string up = RandomBytes(1 << 20, 115);
  const std::string down = RandomBytes((1 << 20) + 115, 116);
  WriteFileTransferFile(files.partner / "sources" / "up.bin", up);
  WriteFileTransferFile(files.documents / "out" / "down.bin", down);
  uploadedSize = up.size();
  sentSize = down.size();
  EXPECT_TRUE(WhileTheMainQueueRuns(device, [&] {
    return client->Upload(files.partner / "sources" / "up.bin", "in", kBound);
  })) << client->Failure();
  EXPECT_TRUE(WhileTheMainQueueRuns(device, [&] { return client->Download("out", "down.bin", kBound); }))
      << client->Failure() << " " << ::testing::PrintToString(client->Calls()) << " " << transport.Failure();
  const std::filesystem::path uploaded = files.documents / "in" / "up.bin";
  const std::filesystem::path downloaded = files.partner / "received" / "out" / "down.bin";
  EXPECT_TRUE(device.Eventually([&] {
    std::error_code error;
    return std::filesystem::file_size(uploaded, error) == up.size() &&
           StoryCrc32(FileBytes(uploaded)) == StoryCrc32(up);
  })) << "the upload's copy differs";
  EXPECT_TRUE(device.Eventually([&] {
    std::error_code error;
    return std::filesystem::file_size(downloaded, error) == down.size() &&
           StoryCrc32(FileBytes(downloaded)) == StoryCrc32(down);
  })) << "the download's copy differs";
  WhileTheMainQueueRuns(device, [&] {
    client.reset();
    return true;
  });
}

// The application stops while the device sends the partner a file of 64 MiB:
// the partner's download has begun (the device's chunks came), and the
// session's end waits behind more data than leaves before the stop's first
// bound. The stop waits for the session to finish all the same, so that its
// statistics event is written before the usage statistics stop, and for its
// connection to send what it was given, so that the session's end commands
// (RS 12, RS 15), behind the file data the host still holds, reach the partner.
void StoryStopDuringADownload(GuiDevice& device, const PartnerMeeting& joined, std::uint64_t& sentSize) {
  const StoryFiles files;
  const std::string big = RandomBytes(64 << 20, 117);
  sentSize = big.size();
  WriteFileTransferFile(files.documents / "out" / "big.bin", big);
  auto client = std::make_unique<peers::FtPartnerClient>(*joined.transport, files.partner / "received");
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return client->Start(kBound); })) << client->Failure();
  // Whole or not, the download ends with the session; the client gives up 5 s on.
  auto download = std::async(std::launch::async, [&] { return client->Download("out", "big.bin", 5s); });
  EXPECT_TRUE(device.Eventually([&] {
    const std::vector<std::string> received = client->Received();
    return std::any_of(received.begin(), received.end(), [](const std::string& r) { return r.rfind("63@", 0) == 0; });
  })) << "the download did not begin: "
      << ::testing::PrintToString(client->Received());
  device.application.Shutdown();
  download.get();
  // The session's end reached the partner, however much file data the
  // device still held for it: RS 12 {1: 1} (the device tears down), then RS 15.
  const auto endCommands = [&client] {
    std::vector<int> types;
    for (const BCommand& other : client->Others()) {
      if (other.GetCommandClass() == 12 && (other.GetCommandType() == 12 || other.GetCommandType() == 15))
        types.push_back(other.GetCommandType());
    }
    return types;
  };
  EXPECT_TRUE(device.Eventually([&] { return endCommands().size() >= 2u; }))
      << ::testing::PrintToString(endCommands());
  EXPECT_EQ(endCommands(), (std::vector<int>{12, 15}));
  client.reset();
  // The window went with the application, and the chat screen with it.
  const auto navigation = device.application.Wiring().Delegate().rootNavigationController();
  EXPECT_TRUE(!navigation || navigation->viewControllers().size() == 1u) << device.ui.Dump();
}

// The main screen alone on top, the device online: its ID on the badge and
// the ready status.
bool StoryMainScreenOnline(GuiDevice& device) {
  const auto navigation = device.application.Wiring().Delegate().rootNavigationController();
  if (!navigation || navigation->viewControllers().size() != 1u) return false;
  const auto main = std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController());
  if (!main || !main->m_IDLabel || !main->m_StatusTextLabel) return false;
  const oxplatform::PlatformStringRef id = main->m_IDLabel->idString();
  const oxplatform::PlatformStringRef status = main->m_StatusTextLabel->text();
  return id && !id->ToUtf8().empty() && id->ToUtf8() != "-" && status &&
         status->ToUtf8() ==
             oxhelper::WStringToString(oxhelper::LoadLocalizedString(std::string_view("IDS_STATUS_READY")));
}

// The story, to the ending given.
void Story(StoryEnding ending) {
  StoryWorld world;
  ASSERT_TRUE(world.Ready()) << "the device, the profile server's address or the statistics are not ready";
  RemoteSupportRun& run = world.Run();
  GuiDevice& device = run.device;
  const std::shared_ptr<oxnetwork::MachineSettings> machine = oxnetwork::GetGlobalMachineSettings();
  ASSERT_TRUE(machine);
  StoryJournal journal(device);
  const std::shared_ptr<ApplicationRecording> application = ApplicationRecording::Install();

  // Steps 1-7: online, the route, the classic session and its encryption,
  // the login with "IDS_FT_ALLOW" tapped, the set-up to the modules started.
  std::optional<PartnerMeeting> joined;
  const bool silent = ending == StoryEnding::ThePartnerFallsSilent;
  const std::unique_ptr<RsPartnerScript> script = PlayUntil(
      run, joined, RsPartnerScript::Step::Confirmation,
      [silent](RsPartnerScript::Options& options) { options.setupCompleteResponse = !silent; }, StoryLogin());
  ASSERT_TRUE(script);
  const StoryFailurePrint print{[&] { journal.Print(script.get(), run.log); }};
  ASSERT_EQ(script->ReceivedOf(50).size(), 1u);
  RsMeetingTransport& transport = *joined->transport;
  const std::uint32_t session = GuiDevice::SessionId();
  // The device describes itself with its system's version.
  const std::vector<BCommand> described = script->ReceivedOf(16);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_NE(described[0].GetParamStringA(1).second.find("8.4"), std::string::npos)
      << described[0].GetParamStringA(1).second;
  // The partner's information asked for the statistics: the GUI side set the session's flag.
  EXPECT_TRUE(device.Eventually([&] { return StoryStatisticsFlag(session); })) << "no statistics flag";
  EXPECT_EQ(machine->GetInt(oxclientbase::ClientSettingsKeys::ActiveSessionCount), 1);

  if (ending == StoryEnding::ThePartnerFallsSilent) {
    // The set-up's watchdog: 15 s after the set-up began, the session ends
    // (source 3: the time-out) and the user is told in a box.
    device.world.clock->Advance(boost::posix_time::seconds(15));
    EXPECT_TRUE(device.Eventually(
        [&] { return run.log.Contains(L"setup phase did not complete in time, initiating teardown!"); }));
    EXPECT_TRUE(AwaitFromTheDevice(device, transport, 15)) << "no RS 15 came " << transport.Failure();
    EXPECT_TRUE(device.Eventually([&] {
      const auto alert = device.ui.TopAlert();
      const oxplatform::PlatformStringRef message = alert ? alert->message() : nullptr;
      return message && message->ToUtf8() == oxhelper::WStringToString(oxhelper::LoadLocalizedString(
                                                 std::string_view("IDS_REMOTESUPPORT_SETUP_TIMEOUT")));
    })) << device.ui.Dump();
  } else {
    // Step 8: the modules serve the partner.
    const std::shared_ptr<oxgui::ChatViewController> chat = StoryChatScreen(run, transport);
    ASSERT_TRUE(chat);
    StoryChat(device, *script, *chat);
    StoryScreenshot(run, *script, transport, *chat);
    StoryMonitoring(run, *script, transport);
    StoryWifiProfile(world, *script, transport, *application);
    StoryClipboard(device, *script, transport, *chat);
    EXPECT_EQ(ShownChat(device), chat) << "the chat screen came again";
    EXPECT_EQ(script->ReceivedOf(49).size(), 1u);
  }
  // The size of the file the partner uploaded, of the one the device sent.
  std::uint64_t uploadedSize = 0;
  std::uint64_t sentSize = 0;
  if (ending == StoryEnding::ThePartnerEnds) {
    StoryFileTransfer(device, transport, uploadedSize, sentSize);
    // Step 9: the partner's RS 12, the device's RS 13 {1: 2}, the partner's RS 15.
    ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return script->End(); })) << script->Failure();
    const std::vector<BCommand> ends = script->ReceivedOf(13);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].GetParamInt(1).second, 2);
  }
  if (ending == StoryEnding::TheApplicationStops) StoryStopDuringADownload(device, *joined, sentSize);

  // The session's end on the hub: running (not in the silent set-up), torn
  // down, ended, in this order.
  std::vector<std::int32_t> wanted{kStoryTornDown, kStoryEnded};
  if (!silent) wanted.insert(wanted.begin(), kStoryRunning);
  const auto endStates = [&] {
    std::vector<std::int32_t> seen;
    for (const std::int32_t state : journal.hub.States()) {
      if (state == kStoryRunning || state == kStoryTornDown || state == kStoryEnded) seen.push_back(state);
    }
    return seen;
  };
  EXPECT_TRUE(device.Eventually([&] { return endStates() == wanted; }))
      << ::testing::PrintToString(journal.hub.States());
  if (ending != StoryEnding::TheApplicationStops) {
    // The chat screen went, the main screen shows the device online.
    EXPECT_TRUE(device.Eventually([&] { return StoryMainScreenOnline(device); })) << device.ui.Dump();
  }

  // The statistics: command 37 at the keep-alive server, one SessionStatistics
  // event (and, after the file the device sent, one Filetransfer event with
  // its size), no session counted any more.
  ASSERT_TRUE(device.Eventually([&] { return !StoryMasterReports(run.world.peers).empty(); }))
      << "no command 37 at the keep-alive server";
  const std::shared_ptr<oxclientbase::BCommandWriter> writer = world.Statistics().Writer();
  ASSERT_TRUE(writer);
  // The session's event, and one for each file sent: the device reports the
  // file it sent, the partner's engine (in this process) the file it
  // uploaded.
  const std::size_t expectedEvents = ending == StoryEnding::ThePartnerFallsSilent ? 1u
                                     : ending == StoryEnding::ThePartnerEnds      ? 3u
                                                                                  : 2u;
  EXPECT_TRUE(device.Eventually([&] { return writer->QueuedCount() >= expectedEvents; }))
      << writer->QueuedCount() << " events queued";
  EXPECT_EQ(StoryMasterReports(run.world.peers).size(), 1u);
  EXPECT_EQ(machine->GetInt(oxclientbase::ClientSettingsKeys::ActiveSessionCount), 0);
  EXPECT_EQ(writer->QueuedCount(), expectedEvents);
  // The writer sends while the device is logged in, which a stopped
  // application no longer is: the test reads what it holds all the same.
  if (ending == StoryEnding::TheApplicationStops) {
    device.world.settings->SetProperty(milestone_b::CK::Is_Logged_In, SettingsValue(true), false,
                                       oxhelper::ChangedByLogic);
  }
  writer->Flush();
  RecordingStatisticSender& sender = *world.Statistics().sender;
  ASSERT_TRUE(device.Eventually([&] { return sender.Count() > 0; }));
  const std::vector<BCommand> sessions = StoryEventsOf(sender, oxclientbase::kEventNetSessStat);
  ASSERT_EQ(sessions.size(), 1u);
  const std::optional<oxstatisticsevents::SessionStatistics> statistics =
      StoryEventMessage<oxstatisticsevents::SessionStatistics>(sessions[0]);
  ASSERT_TRUE(statistics);
  EXPECT_EQ(statistics->platform(), "arm");
  EXPECT_TRUE(statistics->has_connectionduration());
  // The transport as the session's carriers had it: the Router carrier's kind.
  EXPECT_TRUE(statistics->has_connectiontype()) << statistics->ShortDebugString();
  std::vector<std::uint64_t> sizes;
  for (const BCommand& event : StoryEventsOf(sender, oxclientbase::kEventDtFtFile)) {
    const std::optional<oxstatisticsevents::Filetransfer> file =
        StoryEventMessage<oxstatisticsevents::Filetransfer>(event);
    sizes.push_back(file ? file->firstfilesize() : 0);
  }
  std::sort(sizes.begin(), sizes.end());
  if (ending == StoryEnding::ThePartnerEnds) EXPECT_EQ(sizes, (std::vector<std::uint64_t>{uploadedSize, sentSize}));
  if (ending == StoryEnding::TheApplicationStops) EXPECT_EQ(sizes, std::vector<std::uint64_t>{sentSize});
  if (ending == StoryEnding::ThePartnerFallsSilent) EXPECT_TRUE(sizes.empty());
}

TEST(StoryEndToEnd, ThePartnersSessionServesEveryModuleAndEndsWithItsStatistics) {
  startworld::InChild([] { Story(StoryEnding::ThePartnerEnds); });
}

TEST(StoryEndToEnd, APartnerSilentAfterItsConfirmationIsEndedByTheSetUpWatchdog) {
  startworld::InChild([] { Story(StoryEnding::ThePartnerFallsSilent); });
}

TEST(StoryEndToEnd, TheApplicationStoppedDuringAFileTransferEndsTheSessionWithItsStatistics) {
  startworld::InChild([] { Story(StoryEnding::TheApplicationStops); });
}

}  // namespace
}  // namespace oxtest::story_end_to_end_test
