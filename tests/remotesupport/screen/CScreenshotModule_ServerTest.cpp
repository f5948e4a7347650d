// The screenshot module over the device's session, made by the device's
// module factory, with the scripted partner: RS 48, the user's screenshot put
// into the photo library of the test's home (the library's watch thread
// finds it), RS 49 on the module's stream.
#include "remotesupport/screen/CScreenshotModule_Server.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/NotificationCenter.h"
#include "platform/PhotoLibrary.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestPictures.h"

namespace oxtest::screenshot_module_server_test {
namespace {

using oxremotesupport::CScreenshotModule_Server;
using peers::RsPartnerScript;
using World = RemoteSupportNegotiationWorld;

constexpr std::int64_t kSecond = 1'000'000;

// One chat-view line of the hub: the properties the module set.
struct HubLine {
  std::wstring text;
  std::int32_t session = 0;
  std::int32_t kind = 0;
  std::optional<bool> action;
  std::optional<bool> notify;
  bool operator==(const HubLine&) const = default;
};

std::wstring Text(const wchar_t* id) { return oxhelper::LoadLocalizedString(std::wstring_view(id)); }

// The ids of a command's parameters as they travel (a command keeps its
// parameters by id), without the reserved ones (the stream, the class).
std::vector<int> ParameterIds(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  const std::uint8_t* data = bytes.second.get();
  std::vector<int> ids;
  std::size_t at = 2;
  for (std::size_t i = 0; i < data[1] && at + 5 <= bytes.first; ++i) {
    if (data[at] < 246) ids.push_back(data[at]);
    const std::uint32_t length = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16) | (std::uint32_t(data[at + 4]) << 24);
    at += 5 + length;
  }
  return ids;
}

class ScreenshotModuleTest : public ::testing::Test {
 protected:
  ScreenshotModuleTest() {
    oxplatform::SetClock(m_clock);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.screen.scale = 2;
    oxplatform::SetDeviceProfile(profile);
    World::Options options;
    options.moduleFactory = std::make_shared<oxgui::RSModuleServerFactory>(
        oxgui::RSModuleServerFactory::Collaborators{std::make_shared<RecordingPlatformNotifications>()});
    world.emplace(options);
    m_hub = world->hub->ConnectEvent(
        oxshared::EventRemoteSupportMessage,
        [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
          HubLine line;
          line.text = p->GetString(oxshared::EventParam::MessageText);
          line.session = p->GetInt(oxshared::EventParam::SessionId);
          line.kind = p->GetInt(oxshared::EventParam::MessageKind);
          if (p->HasValue(oxshared::EventParam::MessageAction)) line.action = p->GetBool(oxshared::EventParam::MessageAction);
          if (p->HasValue(oxshared::EventParam::NotifyInBackground)) {
            line.notify = p->GetBool(oxshared::EventParam::NotifyInBackground);
          }
          std::lock_guard lock(m_mutex);
          m_lines.push_back(line);
        });
    RsPartnerScript::Options script;
    script.subscribe = std::vector<std::int32_t>{12};
    script.self = World::Partner();
    script.stopAfter = RsPartnerScript::Step::Confirmation;
    partner.emplace(*world->transport, script);
  }
  ~ScreenshotModuleTest() override {
    m_changes.RemoveAll();
    partner.reset();
    m_hub.disconnect();
    world.reset();
    oxplatform::SetClock(nullptr);
    oxplatform::ResetDeviceProfile();
  }

  // The set-up up to the modules started.
  void SetUpTheSession() {
    ASSERT_TRUE(partner->Run()) << partner->Failure();
    ASSERT_NE(Module(), nullptr);
    ASSERT_EQ(Module()->GetRunState(), oxremotesupport::RunState_Started);
    Lines();  // the set-up's own lines
  }
  std::shared_ptr<CScreenshotModule_Server> Module() {
    return std::dynamic_pointer_cast<CScreenshotModule_Server>(world->session->GetModuleManager()->GetModule(12));
  }
  // The partner's RS 48; from the first on, the test follows the library's
  // changes (its observer comes after the module's watcher).
  void RequestScreenshot() {
    ASSERT_TRUE(partner->RequestScreenshot());
    world->Drain();
    if (m_changes.size() == 0) {
      m_changes.Observe(oxplatform::PhotoLibrary::kChangedNotification, [this](const oxplatform::Notification&) {
        std::lock_guard lock(m_mutex);
        ++m_changeCount;
        m_changed.notify_all();
      });
    }
  }
  // The picture put into the home's library, the sidecar first; each
  // arrival waited for (the searches it starts have run), then the session's
  // work done.
  void Place(const std::string& name, const std::vector<std::uint8_t>& png, std::int64_t date,
             const std::optional<std::string>& exif = std::nullopt) {
    const std::filesystem::path folder = oxplatform::AppHome::Library() / "Photos";
    const std::filesystem::path aside = oxplatform::AppHome::Library();
    WriteFileBytes(aside / "sidecar.part", Sidecar(date, exif));
    ArrivalOf([&] { std::filesystem::rename(aside / "sidecar.part", folder / (name + ".json")); });
    WriteFileBytes(aside / "picture.part", std::string(png.begin(), png.end()));
    ArrivalOf([&] { std::filesystem::rename(aside / "picture.part", folder / (name + ".png")); });
    world->Drain();
  }
  template <typename Move>
  void ArrivalOf(Move move) {
    std::unique_lock lock(m_mutex);
    const int before = m_changeCount;
    lock.unlock();
    move();
    lock.lock();
    ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_changeCount > before; }))
        << "the library did not tell of the new file";
  }
  std::vector<oxhelper::BCommand> Responses() {
    std::vector<oxhelper::BCommand> found;
    for (const auto& record : world->Sent()) {
      if (record.command.GetCommandClass() == 12 && record.command.GetCommandType() == 49) {
        found.push_back(record.command);
      }
    }
    return found;
  }
  std::vector<HubLine> Lines() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_lines, {});
  }
  std::int64_t Now() const { return m_clock->WallTimeMicroseconds(); }
  void SetAccess(oxplatform::PhotoLibraryAccess access) {
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.photoLibraryAccess = access;
    oxplatform::SetDeviceProfile(profile);
  }

  VerboseTestLines verbose;
  const std::shared_ptr<oxplatform::ManualClock> m_clock = std::make_shared<oxplatform::ManualClock>();
  std::optional<World> world;
  std::optional<RsPartnerScript> partner;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_changeCount = 0;
  std::vector<HubLine> m_lines;
  boost::signals2::scoped_connection m_hub;
  oxplatform::ObservationGroup m_changes;
};

TEST_F(ScreenshotModuleTest, ThePartnerGetsTheScreenshotTheUserTakesAfterItsRequest) {
  SetUpTheSession();
  RequestScreenshot();
  EXPECT_EQ(Lines(), (std::vector<HubLine>{{Text(L"IDS_TAKE_SCREENSHOT"), World::kSessionId, 1, true, true}}));
  EXPECT_TRUE(Responses().empty());

  Place("IMG_0001", TwoColourPng(640, 1136), Now() + kSecond);
  EXPECT_EQ(Lines(), (std::vector<HubLine>{{Text(L"IDS_SCREENSHOT_SENT"), World::kSessionId, 0, {}, {}}}));
  std::vector<oxhelper::BCommand> responses = Responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].GetStreamId(), static_cast<std::int32_t>(world->broker.StreamIdOf(World::Own(), 21)));
  EXPECT_EQ(ParameterIds(responses[0]), (std::vector<int>{1, 4, 5, 6, 7}));
  const auto bytesOf = [&](std::uint8_t id) {
    const oxhelper::ByteArrayTuple value = responses[0].GetParam(id);
    return std::vector<std::uint8_t>(value.second.get(), value.second.get() + value.first);
  };
  EXPECT_EQ(bytesOf(5), (std::vector<std::uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(bytesOf(1), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(bytesOf(6), (std::vector<std::uint8_t>{0x40, 1, 0, 0}));
  EXPECT_EQ(bytesOf(7), (std::vector<std::uint8_t>{0x38, 2, 0, 0}));
  const std::vector<std::uint8_t> png = bytesOf(4);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ((std::vector<std::uint8_t>(png.begin() + 16, png.begin() + 24)),
            (std::vector<std::uint8_t>{0, 0, 1, 0x40, 0, 0, 2, 0x38}));
  // The partner reads the same.
  const std::optional<RsPartnerScript::Screenshot> screenshot = partner->AwaitScreenshot();
  ASSERT_TRUE(screenshot) << partner->Failure();
  EXPECT_EQ(screenshot->result, 1);
  EXPECT_EQ(screenshot->png, png);
  EXPECT_EQ(screenshot->width, 320);
  EXPECT_EQ(screenshot->height, 568);
  // Read back without the project's code: the header, the CRCs and the
  // pixels (left red, right blue: the picture was drawn, not only recorded).
  if (ToolOnPath("python3")) {
    const std::filesystem::path file = oxplatform::AppHome::Root() / "received.png";
    WriteFileBytes(file, std::string(png.begin(), png.end()));
    const std::filesystem::path script = SourceDir() / "tests" / "remotesupport" / "screen" / "png_pixels.py";
    EXPECT_EQ(ToolOutput("python3 '" + script.string() + "' '" + file.string() + "' 2>&1"),
              "320 568 8 2 0 crc=ok left=255,0,0 right=0,0,255\n");
  }

  // One request, one screenshot: the next one waits for the next request.
  Place("IMG_0002", TwoColourPng(640, 1136), Now() + 2 * kSecond);
  EXPECT_EQ(Responses().size(), 1u);
  EXPECT_TRUE(Lines().empty());
  m_clock->AdvanceMicroseconds(3 * kSecond);
  RequestScreenshot();
  Place("IMG_0003", TwoColourPng(64, 32), Now() + kSecond);
  responses = Responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].GetParamInt(6).second, 32);
  EXPECT_EQ(responses[1].GetParamInt(7).second, 16);
}

TEST_F(ScreenshotModuleTest, CameraPhotosAndEarlierPicturesAreNotSent) {
  SetUpTheSession();
  RequestScreenshot();
  Lines();
  LogCapture log;
  Place("before", TwoColourPng(40, 40), Now() - kSecond);
  Place("camera", TwoColourPng(40, 40), Now() + kSecond, R"({"FNumber": 2.2})");
  EXPECT_TRUE(Responses().empty());
  Place("screenshot", TwoColourPng(20, 20), Now() + 2 * kSecond, R"({"UserComment": "Screenshot"})");
  const std::vector<oxhelper::BCommand> responses = Responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].GetParamInt(6).second, 10);
}

// Denied: the user is told how to allow it, the partner gets result 2 only;
// restricted: logged, result 2, no line for the user.
TEST_F(ScreenshotModuleTest, ARefusedPhotoLibraryAnswersWithoutAPicture) {
  SetUpTheSession();
  LogCapture log;
  SetAccess(oxplatform::PhotoLibraryAccess::Denied);
  RequestScreenshot();
  EXPECT_EQ(Lines(), (std::vector<HubLine>{{Text(L"IDS_TAKE_SCREENSHOT"), World::kSessionId, 1, true, true},
                                           {Text(L"IDS_FT_ALLOW_OX_TO_SHOW_PHOTOS"), World::kSessionId, 0, {}, true}}));
  ASSERT_EQ(Responses().size(), 1u);
  EXPECT_EQ(ParameterIds(Responses()[0]), (std::vector<int>{1}));
  EXPECT_EQ(Responses()[0].GetParamInt(1).second, 2);

  SetAccess(oxplatform::PhotoLibraryAccess::Restricted);
  RequestScreenshot();
  EXPECT_EQ(Lines(), (std::vector<HubLine>{{Text(L"IDS_TAKE_SCREENSHOT"), World::kSessionId, 1, true, true}}));
  EXPECT_TRUE(log.Contains(L"ScreenshotModule_Server: unknown error with errorcode (-3312) occured ", 300));
  ASSERT_EQ(Responses().size(), 2u);
  EXPECT_EQ(ParameterIds(Responses()[1]), (std::vector<int>{1}));
  EXPECT_EQ(Responses()[1].GetParamInt(1).second, 2);
}

// A screenshot that comes while the module is stopped is dropped: nothing
// sent, nothing shown.
TEST_F(ScreenshotModuleTest, AStoppedModuleDropsTheScreenshot) {
  SetUpTheSession();
  RequestScreenshot();
  Lines();
  Module()->setRunState(oxremotesupport::RunState_Stopped, world->session);
  ASSERT_EQ(Module()->GetRunState(), oxremotesupport::RunState_Stopped);
  Place("shot", TwoColourPng(40, 40), Now() + kSecond);
  EXPECT_TRUE(Responses().empty());
  EXPECT_TRUE(Lines().empty());
}

// Only RS 48 is the module's, in any run state; a result the session cannot
// take is logged with the command and the error.
TEST_F(ScreenshotModuleTest, TheModuleAnswersRs48AndLogsARefusedSend) {
  SetUpTheSession();
  const auto module = Module();
  const auto command = [](std::uint8_t type) { return std::make_shared<oxhelper::BCommand>(World::RS(type)); };
  EXPECT_FALSE(module->ProcessCommand(command(47), world->session));
  EXPECT_TRUE(module->ProcessCommand(command(48), world->session));
  EXPECT_EQ(module->GetStreamType(), 21u);

  // Started, but without a manager (and so without session) to send through.
  const auto alone = std::make_shared<CScreenshotModule_Server>(0, 0, std::weak_ptr<oxremotesupport::RSModuleManager_Base>(),
                                                                module->GetLoader());
  alone->setRunState(oxremotesupport::RunState_Initialized, world->session);
  alone->setRunState(oxremotesupport::RunState_Started, world->session);
  ASSERT_EQ(alone->GetRunState(), oxremotesupport::RunState_Started);
  LogCapture log;
  alone->ReceivedScreenshot(oxhelper::ByteArrayTuple(), -1, -1, 0);
  EXPECT_TRUE(log.Contains(L"ScreenshotModule_Server: error occurred while sending command: 49 error:5", 300));
}

}  // namespace
}  // namespace oxtest::screenshot_module_server_test
