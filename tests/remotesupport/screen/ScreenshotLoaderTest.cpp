// The screenshot search: the loader over a photo library in the test's
// home whose changes the test announces itself (on the test's thread, or on
// two at once), on a platform clock the test sets.
#include "remotesupport/screen/CScreenshotLoaderiOS.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/PngCodec.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestPictures.h"

namespace oxtest::screenshot_loader_test {
namespace {

using oxremotesupport::CScreenshotLoaderiOS;
using oxremotesupport::IReceiveScreenshotFromSystem;

constexpr std::int64_t kSecond = 1'000'000;

struct Delivery {
  std::vector<std::uint8_t> png;
  std::int32_t width = 0;
  std::int32_t height = 0;
  long error = 0;
};

// A receiver that, like the module, takes its request with it when it goes.
class RecordingReceiver : public IReceiveScreenshotFromSystem,
                          public std::enable_shared_from_this<RecordingReceiver> {
 public:
  explicit RecordingReceiver(std::shared_ptr<oxremotesupport::IScreenshotLoader> loader)
      : m_loader(std::move(loader)) {}
  ~RecordingReceiver() override { m_loader->RemoveReceiver(weak_from_this()); }

  void ReceivedScreenshot(const oxhelper::ByteArrayTuple& image, std::int32_t width, std::int32_t height,
                          long error) override {
    const std::string_view bytes = oxhelper::ByteArrayView(image);
    std::lock_guard lock(m_mutex);
    m_deliveries.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), width, height, error});
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard lock(m_mutex);
    return m_deliveries;
  }
  void Request() { m_loader->LoadScreenshot(shared_from_this()); }

 private:
  const std::shared_ptr<oxremotesupport::IScreenshotLoader> m_loader;
  std::mutex m_mutex;
  std::vector<Delivery> m_deliveries;
};

class ScreenshotLoaderTest : public ::testing::Test {
 protected:
  ScreenshotLoaderTest() {
    oxplatform::SetClock(m_clock);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.screen.scale = 2;
    oxplatform::SetDeviceProfile(profile);
    oxplatform::PhotoLibrary::Options options;
    options.center = &m_center;
    options.watch = false;
    options.log = [this](int level, const std::string& text) { Line(std::to_string(level) + " " + text); };
    m_library = oxplatform::PhotoLibrary::Create(options);
    oxremotesupport::CScreenshotAssetLibraryLoader::Collaborators collaborators;
    collaborators.library = m_library;
    collaborators.systemLog = [this](const std::wstring& text) {
      Line("system " + std::string(text.begin(), text.end()));
    };
    m_loader = std::make_shared<CScreenshotLoaderiOS>(collaborators);
  }
  ~ScreenshotLoaderTest() override {
    oxplatform::SetClock(nullptr);
    oxplatform::ResetDeviceProfile();
  }

  std::int64_t Now() const { return m_clock->WallTimeMicroseconds(); }
  void Place(const std::string& name, const std::vector<std::uint8_t>& png, std::int64_t date,
             const std::optional<std::string>& exif = std::nullopt) {
    PlacePicture(m_library->directory(), name, png, Sidecar(date, exif));
  }
  // The library tells of a change, on this thread.
  void Change() { m_center.PostNotification(oxplatform::PhotoLibrary::kChangedNotification, m_library.get()); }
  std::shared_ptr<RecordingReceiver> Receiver() { return std::make_shared<RecordingReceiver>(m_loader); }
  void Line(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  const std::shared_ptr<oxplatform::ManualClock> m_clock = std::make_shared<oxplatform::ManualClock>();
  oxplatform::NotificationCenter m_center;
  std::shared_ptr<oxplatform::PhotoLibrary> m_library;
  std::shared_ptr<CScreenshotLoaderiOS> m_loader;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The screenshot the user takes after the request arrives once, in points
// (pixels divided by the screen's scale), scaled, as PNG; the arming is then
// spent: neither the next change nor the next screenshot delivers anything
// until the next request.
TEST_F(ScreenshotLoaderTest, OneRequestGetsOneScreenshotInPoints) {
  const auto receiver = Receiver();
  receiver->Request();
  EXPECT_EQ(m_library->emptyWritesRequested(), 1u);
  Place("first", TwoColourPng(640, 1136), Now() + kSecond);
  Change();
  const std::vector<Delivery> deliveries = receiver->Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].width, 320);
  EXPECT_EQ(deliveries[0].height, 568);
  EXPECT_EQ(deliveries[0].error, 0);
  oxplatform::PngCodec::Pixels pixels;
  std::string error;
  ASSERT_TRUE(oxplatform::PngCodec::Decode(deliveries[0].png.data(), deliveries[0].png.size(), 8192, pixels, error))
      << error;
  EXPECT_EQ(pixels.width, 320u);
  EXPECT_EQ(pixels.height, 568u);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = pixels.rgba.data() + (y * pixels.width + x) * 4;
    return std::vector<std::uint8_t>(p, p + 4);
  };
  EXPECT_EQ(at(0, 300), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(319, 300), (std::vector<std::uint8_t>{0, 0, 255, 255}));

  Change();
  Place("second", TwoColourPng(640, 1136), Now() + 2 * kSecond);
  Change();
  EXPECT_EQ(receiver->Deliveries().size(), 1u);
  // The next request: only what comes after it.
  m_clock->AdvanceMicroseconds(3 * kSecond);
  receiver->Request();
  EXPECT_EQ(m_library->emptyWritesRequested(), 1u);
  Change();
  EXPECT_EQ(receiver->Deliveries().size(), 1u);
  Place("third", TwoColourPng(20, 10), Now() + kSecond);
  Change();
  ASSERT_EQ(receiver->Deliveries().size(), 2u);
  EXPECT_EQ(receiver->Deliveries()[1].width, 10);
  EXPECT_EQ(receiver->Deliveries()[1].height, 5);
}

// Only a screenshot dated after the request counts: one without EXIF, or
// whose EXIF says "Screenshot"; a camera photo is logged and skipped.
TEST_F(ScreenshotLoaderTest, OnlyScreenshotsTakenAfterTheRequestCount) {
  Place("earlier", TwoColourPng(8, 8), Now() - kSecond);
  const auto receiver = Receiver();
  receiver->Request();
  Change();
  Place("camera", TwoColourPng(12, 12), Now() + kSecond, R"({"FNumber": 2.2})");
  Change();
  EXPECT_TRUE(receiver->Deliveries().empty());
  EXPECT_EQ(Lines(), std::vector<std::string>{"system NO Screenshot"});
  Place("screenshot", TwoColourPng(16, 16), Now() + 2 * kSecond, R"({"UserComment": "Screenshot"})");
  Change();
  ASSERT_EQ(receiver->Deliveries().size(), 1u);
  EXPECT_EQ(receiver->Deliveries()[0].width, 8);
}

// Two searches at once for one new screenshot: one delivery.
TEST_F(ScreenshotLoaderTest, TwoChangesAtOnceDeliverTheScreenshotOnce) {
  const auto receiver = Receiver();
  receiver->Request();
  Place("shot", TwoColourPng(64, 64), Now() + kSecond);
  std::barrier start(2);
  std::thread other([&] {
    start.arrive_and_wait();
    Change();
  });
  start.arrive_and_wait();
  Change();
  other.join();
  EXPECT_EQ(receiver->Deliveries().size(), 1u);
}

// A 16-bit interlaced screenshot goes out as an 8-bit PNG; one cut short
// (still being copied) is unreadable and keeps the request for the next.
TEST_F(ScreenshotLoaderTest, PicturesOfAnyKindGoOutAsEightBitAndABrokenOneKeepsTheRequest) {
  const auto receiver = Receiver();
  receiver->Request();
  const std::vector<std::uint8_t> whole = TwoColourPng(40, 40);
  Place("cut", std::vector<std::uint8_t>(whole.begin(), whole.end() - 30), Now() + kSecond);
  Change();
  EXPECT_TRUE(receiver->Deliveries().empty());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].rfind("300 PhotoLibrary: asset cut.png unreadable: ", 0), 0u) << Lines()[0];

  TestPngSpec spec{10, 6, 2, 16, true, {}};
  Place("deep", MakeTestPng(spec, [](std::uint32_t, std::uint32_t) -> std::array<std::uint16_t, 4> {
          return {0x1234, 0xABCD, 0xFFFF, 0xFFFF};
        }),
        Now() + 2 * kSecond);
  Change();
  ASSERT_EQ(receiver->Deliveries().size(), 1u);
  const std::vector<std::uint8_t> png = receiver->Deliveries()[0].png;
  ASSERT_GT(png.size(), 28u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[28], 0) << "not interlaced";
  oxplatform::PngCodec::Pixels pixels;
  std::string error;
  ASSERT_TRUE(oxplatform::PngCodec::Decode(png.data(), png.size(), 8192, pixels, error)) << error;
  EXPECT_EQ((std::vector<std::uint8_t>(pixels.rgba.begin(), pixels.rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0x12, 0xAB, 0xFF, 0xFF}));
}

// Access denied (or restricted): the receiver hears it once, with the code.
TEST_F(ScreenshotLoaderTest, ARefusedLibraryIsReportedOncePerRequest) {
  for (const auto& [access, code] : std::vector<std::pair<oxplatform::PhotoLibraryAccess, long>>{
           {oxplatform::PhotoLibraryAccess::Denied, -3311}, {oxplatform::PhotoLibraryAccess::Restricted, -3312}}) {
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.photoLibraryAccess = access;
    oxplatform::SetDeviceProfile(profile);
    const auto receiver = Receiver();
    receiver->Request();
    Change();
    const std::vector<Delivery> deliveries = receiver->Deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].png.empty());
    EXPECT_EQ(deliveries[0].width, -1);
    EXPECT_EQ(deliveries[0].height, -1);
    EXPECT_EQ(deliveries[0].error, code);
  }
}

// Requests of two sessions' receivers in a row: one watcher, registered
// once; the second request does not take over the first one's search. The
// first screenshot answers the first request only, the next one the second,
// and a third goes nowhere. A repeated request keeps its place.
TEST_F(ScreenshotLoaderTest, EachRequestKeepsItsOwnAnswerInTheOrderAsked) {
  const auto first = Receiver();
  const auto second = Receiver();
  first->Request();
  const auto watcher = m_loader->AssetLibraryLoader();
  ASSERT_NE(watcher, nullptr);
  second->Request();
  second->Request();
  EXPECT_EQ(m_loader->AssetLibraryLoader(), watcher);
  EXPECT_EQ(m_library->changeObserverCount(), 1u);
  struct Step {
    const char* name;
    bool screenshot;
    std::size_t first;
    std::size_t second;
  };
  const Step steps[] = {{"the first screenshot", true, 1, 0},
                        {"a change without a new one: the first is not the second's", false, 1, 0},
                        {"the second", true, 1, 1},
                        {"a third", true, 1, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    m_clock->AdvanceMicroseconds(2 * kSecond);
    if (step.screenshot) Place(std::string("shot ") + step.name, TwoColourPng(8, 8), Now() + kSecond);
    Change();
    EXPECT_EQ(first->Deliveries().size(), step.first);
    EXPECT_EQ(second->Deliveries().size(), step.second);
  }
}

// A receiver that goes while its request is armed is not called (it was held
// weakly) and leaves no request behind; the loader no longer has a receiver.
TEST_F(ScreenshotLoaderTest, AReceiverThatGoesTakesItsRequestWithIt) {
  auto receiver = Receiver();
  receiver->Request();
  const std::weak_ptr<RecordingReceiver> held = receiver;
  receiver.reset();
  EXPECT_TRUE(held.expired()) << "the loader keeps its receiver alive";
  LogCapture log;
  m_loader->Load();
  EXPECT_TRUE(log.Contains(L"Couldn't initiate ScreenshotLoading, because the receiver is NULL !", 300));
  Place("shot", TwoColourPng(8, 8), Now() + kSecond);
  Change();
  // A receiver that goes while another one's request is armed changes nothing.
  const auto current = Receiver();
  current->Request();
  Receiver().reset();
  Place("next", TwoColourPng(8, 8), Now() + 2 * kSecond);
  Change();
  EXPECT_EQ(current->Deliveries().size(), 1u);
}

TEST(ScreenshotLoaderAccessorTest, OneLoaderWhileItIsHeld) {
  std::weak_ptr<oxremotesupport::IScreenshotLoader> gone;
  {
    const auto first = oxremotesupport::GetScreenshotLoader();
    const auto second = oxremotesupport::GetScreenshotLoader();
    EXPECT_EQ(first, second);
    gone = first;
  }
  EXPECT_TRUE(gone.expired());
  EXPECT_NE(oxremotesupport::GetScreenshotLoader(), nullptr);
}

}  // namespace
}  // namespace oxtest::screenshot_loader_test
