#include "remotesupport/screen/OXSDKLayerScreenGrabber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "platform/Application.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/ui/BackdropEffectView.h"
#include "platform/ui/Window.h"
#include "remotesupport/screen/GrabQueueUtility.h"
#include "remotesupport/screen/OXSDKScreenGrabberIOS7.h"
#include "remotesupport/screen/ScreenFrameBuffer.h"
#include "remotesupport/screen/ScreenGrabMethodSelector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UiDriver.h"
#include "ui/bridges/SharedPointerContainer.h"

namespace oxtest::screen_grabber_test {

using oxplatform::MakeColor;
using oxplatform::Rect;
using oxplatform::View;
using oxplatform::Window;
using oxremotesupport::GrabbedWindows;
using oxremotesupport::ScreenFrameBuffer;

// The bytes of one pixel of the buffer (B G R X in memory).
std::string Hex(const std::uint8_t* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", p[0], p[1], p[2], p[3]);
  return text;
}

// Toolkit windows on a 320 x 480 screen, grabbed from a second thread while
// the test's thread runs the main loop.
class ScreenGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.screen.width = 320;
    profile.screen.height = 480;
    oxplatform::SetDeviceProfile(profile);
  }
  void TearDown() override {
    oxplatform::Application::Shared().setStatusBarOrientation(oxplatform::InterfaceOrientation::Portrait);
    oxplatform::ResetDeviceProfile();
    driver_.Pump();
  }

  std::shared_ptr<Window> MakeWindow(Rect frame, oxplatform::ColorRef background, bool hidden = false) {
    auto window = std::make_shared<Window>(frame);
    window->setBackgroundColor(std::move(background));
    window->setHidden(hidden);
    return window;
  }
  static std::shared_ptr<View> Bar(Rect frame, oxplatform::ColorRef color) {
    auto bar = std::make_shared<View>(frame);
    bar->setBackgroundColor(std::move(color));
    return bar;
  }
  GrabbedWindows Scene(std::vector<std::shared_ptr<Window>> list, std::shared_ptr<Window> key) {
    GrabbedWindows windows;
    windows.windows = [list] { return list; };
    windows.keyWindow = [key] { return key; };
    return windows;
  }
  // Grabs on a second thread, running the main queue meanwhile.
  bool Grab(oxremotesupport::OXSDKScreenGrabberBase& grabber, double width, double height) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread grab([&] {
      result = grabber.grabScreen(oxplatform::Screen::mainScreen(), {width, height}, container_);
      done = true;
    });
    EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return done.load(); }, std::chrono::minutes(5)));
    grab.join();
    return result;
  }
  // Each pixel as 'k' (black), 'w' (white), 'r' (red), 'g' (green), '0'
  // (cleared: every byte 0) or '?'; `opaque` demands the unused byte FF.
  char Kind(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = buffer_->pixel(x, y);
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return '0';
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) return 'k';
    if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) return 'w';
    if (p[0] == 0 && p[1] == 0 && p[2] == 0xFF) return 'r';
    if (p[0] == 0 && p[1] == 0xFF && p[2] == 0) return 'g';
    return '?';
  }
  // The first pixel whose kind differs from what `expected` says; empty when none.
  template <class Expected>
  std::string FirstMismatch(Expected expected) const {
    for (std::uint32_t y = 0; y < buffer_->height(); ++y) {
      for (std::uint32_t x = 0; x < buffer_->width(); ++x) {
        const char want = expected(x, y);
        if (Kind(x, y) != want) {
          return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Hex(buffer_->pixel(x, y)) +
                 ", expected " + want;
        }
      }
    }
    return {};
  }
  void NewBuffer(std::uint32_t width, std::uint32_t height) {
    buffer_ = std::make_shared<ScreenFrameBuffer>(width, height);
    std::fill(buffer_->pixels(), buffer_->pixels() + width * height * 4, std::uint8_t{0x5A});
    container_ = oxgui::SharedPointerContainer::sharedPointerContainerWithSharedPointer(buffer_);
  }

  UiDriver driver_;
  std::shared_ptr<ScreenFrameBuffer> buffer_;
  std::shared_ptr<oxgui::SharedPointerContainer> container_;
};

// A hidden window, a window beyond the requested size and a key window
// missing from the list: the layer grabber fills black, draws the key
// window at its level's place and the bar window below it; the iOS-7
// grabber clears and leaves out a window crossing the edge as well.
TEST_F(ScreenGrabberTest, EachGrabberDrawsTheWindowsItsFilterKeeps) {
  const auto hidden = MakeWindow({0, 0, 320, 480}, MakeColor(0, 1, 0, 1), true);
  const auto beyond = MakeWindow({400, 0, 100, 100}, MakeColor(0, 1, 0, 1));
  const auto bar = MakeWindow({0, 0, 320, 480}, nullptr);
  bar->addSubview(Bar({0, 0, 320, 10}, MakeColor(1, 0, 0, 1)));
  const auto white = MakeWindow({0, 0, 100, 100}, MakeColor(1, 1, 1, 1));
  const auto crossing = MakeWindow({300, 200, 100, 100}, nullptr);
  crossing->addSubview(Bar({0, 0, 10, 10}, MakeColor(0, 1, 0, 1)));
  ASSERT_EQ(Window::keyWindow(), nullptr);

  {
    NewBuffer(320, 480);
    const auto grabber = oxremotesupport::OXSDKLayerScreenGrabber::Create(Scene({hidden, bar, beyond}, white));
    ASSERT_TRUE(Grab(*grabber, 320, 480));
    EXPECT_EQ(FirstMismatch([](std::uint32_t x, std::uint32_t y) {
                if (x < 100 && y < 100) return 'w';
                return y < 10 ? 'r' : 'k';
              }),
              "");
    EXPECT_EQ(grabber->grabQueueUtility()->pendingCount(), 0u);
  }
  {
    NewBuffer(320, 480);
    const auto grabber = oxremotesupport::OXSDKScreenGrabberIOS7::Create(Scene({hidden, bar, crossing, beyond}, white));
    ASSERT_TRUE(Grab(*grabber, 320, 480));
    EXPECT_EQ(FirstMismatch([](std::uint32_t x, std::uint32_t y) {
                if (x < 100 && y < 100) return 'w';
                return y < 10 ? 'r' : '0';
              }),
              "");
  }
}

TEST_F(ScreenGrabberTest, WithNothingToDrawOnlyTheFinalStepRuns) {
  NewBuffer(320, 480);
  const auto grabber = oxremotesupport::ScreenGrabMethodSelector::newScreenGrabber();
  EXPECT_TRUE(std::dynamic_pointer_cast<oxremotesupport::OXSDKLayerScreenGrabber>(grabber));
  EXPECT_FALSE(std::dynamic_pointer_cast<oxremotesupport::OXSDKScreenGrabberIOS7>(grabber));
  const auto other = MakeWindow({0, 0, 320, 480}, MakeColor(1, 1, 1, 1));
  other->setScreen(oxplatform::Screen::screenWithNumber(1));
  const auto layer = oxremotesupport::OXSDKLayerScreenGrabber::Create(Scene({other}, nullptr));
  ASSERT_TRUE(Grab(*layer, 320, 480));
  EXPECT_EQ(FirstMismatch([](std::uint32_t, std::uint32_t) { return 'k'; }), "");
}

// Below 8.0 in landscape (left), a window's top-left mark lands where each
// grabber's own turn puts it; the 480 x 320 screen is grabbed whole.
TEST_F(ScreenGrabberTest, InLandscapeEachGrabberTurnsByItsOwnRule) {
  oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  profile.systemVersion = "7.1";
  oxplatform::SetDeviceProfile(profile);
  oxplatform::Application::Shared().setStatusBarOrientation(oxplatform::InterfaceOrientation::LandscapeLeft);
  const auto window = MakeWindow({0, 0, 320, 480}, nullptr);
  window->addSubview(Bar({0, 0, 10, 10}, MakeColor(1, 0, 0, 1)));
  // Landscape left turns by +pi/2: (x, y) -> (-y, x).
  const auto turn = [](double x, double y) { return std::pair<double, double>{-y, x}; };
  const double markX = 5, markY = 5;  // the mark's centre in the window

  {
    // Layer grabber: moved by -S2/2 (S2 the bounds, 480 x 320), turned,
    // moved by S1/2 (the bounds exchanged, 320 x 480); the flip by the
    // screen's height undoes the bitmap's upward rows.
    const auto [tx, ty] = turn(markX - 480 / 2.0, markY - 320 / 2.0);
    const double x = tx + 320 / 2.0, y = ty + 480 / 2.0;
    NewBuffer(480, 320);
    const auto grabber = oxremotesupport::OXSDKLayerScreenGrabber::Create(Scene({window}, nullptr));
    ASSERT_TRUE(Grab(*grabber, 480, 320));
    ASSERT_LT(x, 480);
    ASSERT_LT(y, 320);
    EXPECT_EQ(Kind(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), 'r') << x << ", " << y;
    int red = 0;
    for (std::uint32_t py = 0; py < 320; ++py) {
      for (std::uint32_t px = 0; px < 480; ++px) red += Kind(px, py) == 'r';
    }
    EXPECT_EQ(red, 100);
  }
  {
    // iOS-7 grabber: moved by minus the centre (160, 240), turned, moved to
    // the centre with x and y exchanged (240, 160).
    const auto [tx, ty] = turn(markX - 160, markY - 240);
    const double x = tx + 240, y = ty + 160;
    NewBuffer(480, 320);
    const auto grabber = oxremotesupport::OXSDKScreenGrabberIOS7::Create(Scene({window}, nullptr));
    ASSERT_TRUE(Grab(*grabber, 480, 320));
    ASSERT_LT(x, 480);
    ASSERT_LT(y, 320);
    EXPECT_EQ(Kind(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), 'r') << x << ", " << y;
  }
}

TEST_F(ScreenGrabberTest, BackdropViewsAreOpaqueWhileGrabbedAndGetTheirColourBackAfter) {
  NewBuffer(320, 480);
  const auto window = MakeWindow({0, 0, 320, 480}, nullptr);
  const auto backdrop = std::make_shared<oxplatform::BackdropEffectView>(Rect{0, 0, 50, 50});
  backdrop->setBackgroundColor(MakeColor(0, 0, 1, 0.5));
  const auto plain = std::make_shared<oxplatform::BackdropEffectView>(Rect{60, 0, 50, 50});
  window->addSubview(backdrop);
  window->addSubview(plain);
  auto grabber = oxremotesupport::OXSDKScreenGrabberIOS7::Create(Scene({window}, nullptr));
  ASSERT_TRUE(Grab(*grabber, 320, 480));
  EXPECT_EQ(*backdrop->backgroundColor(), (oxplatform::Color{0, 0, 1, 1}));
  EXPECT_EQ(*plain->backgroundColor(), (oxplatform::Color{1, 1, 1, 1}));
  // A second grab records nothing new: the colour from before the first comes back.
  ASSERT_TRUE(Grab(*grabber, 320, 480));
  grabber.reset();
  driver_.Pump();
  EXPECT_EQ(*backdrop->backgroundColor(), (oxplatform::Color{0, 0, 1, 0.5}));
  EXPECT_EQ(plain->backgroundColor(), nullptr);
}

TEST_F(ScreenGrabberTest, AGrabOnTheMainThreadIsRefused) {
  NewBuffer(320, 480);
  LogCapture log;
  const auto grabber = oxremotesupport::OXSDKLayerScreenGrabber::Create();
  EXPECT_FALSE(grabber->grabScreen(oxplatform::Screen::mainScreen(), {320, 480}, container_));
  EXPECT_TRUE(log.Contains(L"OXSDKScreenGrabberBase: grab on the main thread refused", 300));
}

// The waiting caller is released when the grab is cancelled, and when its
// step cannot reach the main loop because the loop quit.
TEST_F(ScreenGrabberTest, CancellingOrQuittingTheMainLoopReleasesTheWaitingCaller) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit);
    LogCapture log;
    const auto grabber = std::make_shared<oxremotesupport::OXSDKScreenGrabberBase>();
    bool ran = false;
    grabber->grabQueueUtility()->addBlockToQueue([&] { ran = true; });
    std::atomic<int> result{-1};
    std::thread caller([&] { result = grabber->waitUntilGrabbingFinished() ? 1 : 0; });
    while (grabber->grabQueueUtility()->pendingCount() < 2) std::this_thread::yield();
    if (quit) {
      oxplatform::QuitMainLoop();
    } else {
      grabber->cancelGrabbing();
    }
    caller.join();
    EXPECT_EQ(result, 0);
    oxplatform::AdoptMainThread();
    driver_.Pump();
    EXPECT_FALSE(ran);
    EXPECT_EQ(grabber->grabQueueUtility()->pendingCount(), 0u);
    EXPECT_EQ(log.Contains(L"GrabQueueUtility: start next opertation failed."), quit);
  }
}

TEST_F(ScreenGrabberTest, TheQueueRunsItsStepsInOrderOneAtATime) {
  const auto queue = oxremotesupport::GrabQueueUtility::Create();
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    queue->addBlockToQueue([&, i] {
      order.push_back(i);
      // A step leaves the list only when it has finished.
      EXPECT_EQ(queue->pendingCount(), static_cast<std::size_t>(3 - i));
    });
  }
  driver_.Pump();
  EXPECT_TRUE(order.empty());
  queue->startExecutingAllInvocations();
  driver_.Pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue->pendingCount(), 0u);
}

}  // namespace oxtest::screen_grabber_test
