// The screen grab over the device's GUI side as the program launches it: the
// main screen under its navigation controller in the key window, grabbed at
// 375 x 667 by the grabber a screen module gets, from a second thread while
// the test's thread runs the main loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/DeviceWiring.h"
#include "app/OXAppDelegate.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "platform/DeviceProfile.h"
#include "platform/GraphicsContext.h"
#include "platform/MainQueue.h"
#include "platform/Screen.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "remotesupport/screen/ScreenFrameBuffer.h"
#include "remotesupport/screen/ScreenGrabMethodSelector.h"
#include "tests/app/LaunchedWiringTest.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "ui/bridges/SharedPointerContainer.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::screen_grab_launch_test {

// Compares a screen grab with a drawing of the same window made by the test itself. The wiring and
// the UI driver come from the base class; the test launches the program, sets a status so that the
// indicator has a colour, and measures the views once they are laid out. The grab then runs on a
// second thread while the test's thread serves the main queue, and the buffer is read only after
// that thread is joined. One pixel is checked against the indicator's colour, then the whole
// buffer byte by byte.
class ScreenGrabLaunchTest : public LaunchedWiringTest {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  // Runs after a failed ASSERT too, so the launched program is taken down however the test ends.
  void TearDown() override {
    TakeDownWiring();
  }
};

// Maps a component from 0 to 1 onto 0 to 255, rounding halves up: 0.5 gives 127.5 and so 128. The
// component has to be in that range, as a larger result would wrap in the narrowing cast.
std::uint8_t Byte(double component) { return static_cast<std::uint8_t>(std::lround(component * 255)); }

TEST_F(ScreenGrabLaunchTest, TheLaunchedMainScreenIsGrabbedFromASecondThread) {
  wiring_.InstallMainThreadCall();
  wiring_.Make(nullptr);
  ASSERT_TRUE(wiring_.Launch());
  driver_.Pump();
  // The network side reports the device ready: the indicator takes its colour.
  const auto settings = UserSettingsInstance.Get();
  ASSERT_TRUE(settings);
  settings->SetProperty(oxshared::UserSettingsKeys::CGSComplexStatus, std::vector<std::wstring>{L"0", L"Ready"}, true,
                        oxhelper::ChangedByLogic);
  driver_.Pump();
  const auto window = oxplatform::Window::keyWindow();
  ASSERT_TRUE(window);
  const auto navigation = wiring_.Delegate().rootNavigationController();
  ASSERT_TRUE(navigation);
  const auto main = std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController());
  ASSERT_TRUE(main) << driver_.Dump();
  ASSERT_TRUE(main->m_StatusView && main->m_IDLabel);
  // Pending layout is settled before the rectangles are read, so they match what the grab and the
  // reference draw.
  window->layoutIfNeeded();
  const oxplatform::Rect status = main->m_StatusView->convertRectToView(main->m_StatusView->bounds(), nullptr);
  const oxplatform::Rect badge = main->m_IDLabel->convertRectToView(main->m_IDLabel->bounds(), nullptr);
  const oxplatform::ColorRef statusColor = main->m_StatusView->backgroundColor();
  ASSERT_TRUE(statusColor);
  // An empty rectangle has no inside, so its midpoint would not be a pixel of the indicator.
  ASSERT_FALSE(status.isEmpty());
  ASSERT_FALSE(badge.isEmpty());

  const auto buffer = std::make_shared<oxremotesupport::ScreenFrameBuffer>(375, 667);
  const auto container = oxgui::SharedPointerContainer::sharedPointerContainerWithSharedPointer(buffer);
  const auto grabber = oxremotesupport::ScreenGrabMethodSelector::newScreenGrabber();
  // The flag is atomic because the main loop polls it while the thread runs. The plain bool is
  // enough for the result: it is written before the flag is set and read after the join.
  std::atomic<bool> done{false};
  bool grabbed = false;
  std::thread grab([&] {
    grabbed = grabber->grabScreen(oxplatform::Screen::mainScreen(), {375, 667}, container);
    done = true;
  });
  // EXPECT and not ASSERT: an ASSERT would return here on failure and destroy a thread not yet
  // joined, which ends the process. The lambda also refers to locals of this function, so the join
  // has to come first.
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return done.load(); }, std::chrono::minutes(5)));
  grab.join();
  ASSERT_TRUE(grabbed);

  // Under the status indicator: its colour (blue, green, red in memory).
  const auto x = static_cast<std::uint32_t>(status.midX()), y = static_cast<std::uint32_t>(status.midY());
  const std::uint8_t* under = buffer->pixel(x, y);
  EXPECT_EQ(under[0], Byte(statusColor->blue)) << x << ", " << y;
  EXPECT_EQ(under[1], Byte(statusColor->green));
  EXPECT_EQ(under[2], Byte(statusColor->red));
  // Everything else as the toolkit draws the key window into a black bitmap
  // of its own, the badge's rows included.
  std::vector<std::uint8_t> reference(375 * 667 * 4, 0);
  oxplatform::BitmapLayout layout;
  layout.data = reference.data();
  layout.width = 375;
  layout.height = 667;
  layout.bitsPerComponent = 8;
  // Rows of 1500 bytes without padding; the position worked out in the failure message relies on
  // this.
  layout.bytesPerRow = 375 * 4;
  layout.colorSpace = oxplatform::CreateDeviceRGBColorSpace();
  // Little-endian 32-bit pixels with the unused byte first in the word lie in memory as blue,
  // green, red, unused, the order the buffer was checked for above.
  layout.bitmapInfo = oxplatform::BitmapInfo::kByteOrder32Little | oxplatform::BitmapInfo::kAlphaNoneSkipFirst;
  oxplatform::GraphicsContext* context = oxplatform::GraphicsContext::CreateBitmap(layout);
  ASSERT_TRUE(context);
  context->setFillColor(oxplatform::MakeColor(0, 0, 0, 1));
  context->fillRect({0, 0, 375, 667});
  window->renderInContext(*context);
  // The pixels live in the test's own vector, so they remain readable once the context is
  // released.
  oxplatform::ContextRelease(context);
  std::size_t differing = 0, first = reference.size();
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] != buffer->bytes()[i]) {
      ++differing;
      first = std::min(first, i);
    }
  }
  // Turns the byte offset back into a position: offset 3004 is pixel 751, which is column 1 of row
  // 2.
  EXPECT_EQ(differing, 0u) << "first at pixel (" << first / 4 % 375 << ", " << first / 4 / 375 << "); badge "
                           << oxplatform::Describe(badge);
}

}  // namespace oxtest::screen_grab_launch_test
