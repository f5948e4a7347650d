#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/clipboard/ClipboardChangeListener.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpliOS.h"
#include "datatransceiver/clipboard/PasteboardWatcher.h"
#include "platform/Image.h"
#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/datatransceiver/clipboard/RecordingClipboardParts.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::ClipboardChangeListener;
using oxdatatransceiver::ClipboardChangeListenerImpliOS;
using oxdatatransceiver::PasteboardWatcher;
using Lines = std::vector<std::string>;

class ClipboardChangeListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  std::shared_ptr<ClipboardChangeListener> Listener() {
    return std::make_shared<ClipboardChangeListener>([this] {
      platform = std::make_shared<RecordingListenerPlatform>(calls);
      return platform;
    });
  }

  LogCapture log;
  CallLog calls;
  std::shared_ptr<RecordingListenerPlatform> platform;
};

TEST_F(ClipboardChangeListenerTest, OneControllerAtATimeStartsAndStopsThePlatformPart) {
  auto listener = Listener();
  auto first = std::make_shared<RecordingController>();
  auto second = std::make_shared<RecordingController>();
  EXPECT_TRUE(listener->RegisterForClipboardChanges(first));
  EXPECT_EQ(platform->Owner(), listener);
  EXPECT_TRUE(log.Contains(L"CClipboardChangeListener::RegisterForClipboardChanges", 100));
  EXPECT_FALSE(listener->RegisterForClipboardChanges(second));

  listener->SignalClipboardChanged();
  EXPECT_EQ(first->changes, 1);
  EXPECT_TRUE(log.Contains(L"CClipboardChangeListener::SignalClipboardChanged", 70));

  EXPECT_TRUE(listener->UnregisterFromClipboardChanges());
  EXPECT_TRUE(log.Contains(L"CClipboardChangeListener::UnregisterFromClipboardChanges", 100));
  listener->SignalClipboardChanged();
  EXPECT_EQ(first->changes, 1);
  EXPECT_FALSE(listener->UnregisterFromClipboardChanges());

  // A controller that is gone is not registered, and one that went while
  // registered leaves the platform part running.
  std::weak_ptr<RecordingController> gone = std::make_shared<RecordingController>();
  EXPECT_FALSE(listener->RegisterForClipboardChanges(gone));
  EXPECT_TRUE(listener->RegisterForClipboardChanges(second));
  second.reset();
  EXPECT_FALSE(listener->UnregisterFromClipboardChanges());
  EXPECT_EQ(calls.Lines(), (Lines{"Start", "Stop", "Start"}));

  // Going, the listener stops its platform part.
  listener.reset();
  EXPECT_EQ(calls.Lines(), (Lines{"Start", "Stop", "Start", "Stop"}));
}

// The device's platform part on a pasteboard of the test's own, its timer on
// a clock the test advances; the test's thread is the main thread.
class PasteboardWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxplatform::AdoptMainThread();
  }
  // The listener's stop ends the timer at its next tick, which lets the
  // watcher (and the clock its timers hold) go.
  void TearDown() override {
    listener.reset();
    oxplatform::RunMainQueueUntilIdle();
    Tick();
    EXPECT_EQ(clock->PendingWaits(), 0u);
  }

  std::shared_ptr<ClipboardChangeListener> Listener() {
    return std::make_shared<ClipboardChangeListener>(
        [this] { return std::make_shared<ClipboardChangeListenerImpliOS>(pasteboard, clock->Factory()); });
  }
  void Register(const std::shared_ptr<RecordingController>& controller, bool expected = true) {
    EXPECT_EQ(listener->RegisterForClipboardChanges(controller), expected);
    oxplatform::RunMainQueueUntilIdle();
  }
  // One period of the timer, and what the main queue then has to run.
  void Tick() {
    clock->Advance(PasteboardWatcher::PollInterval());
    oxplatform::RunMainQueueUntilIdle();
  }
  void Copy(const wchar_t* text) { pasteboard.setString(oxhelper::StringWithWString(text)); }
  void CopyImage() { pasteboard.setImage(oxplatform::Image::imageWithSize({4, 4}, "image")); }
  bool Polling() const { return clock->PendingWaits() == 1; }

  oxplatform::Pasteboard pasteboard;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
  std::shared_ptr<ClipboardChangeListener> listener = Listener();
  LogCapture log;
};

TEST_F(PasteboardWatcherTest, AChangeIsReportedWhenBothCountAndTextDiffer) {
  Register(controller);
  EXPECT_TRUE(Polling());
  Tick();  // a fresh pasteboard: count 0, as seen last
  EXPECT_EQ(controller->changes, 0);

  Copy(L"a");
  Copy(L"b");
  Copy(L"x");
  ASSERT_EQ(pasteboard.changeCount(), 3);
  Tick();
  EXPECT_EQ(controller->changes, 1);
  Tick();
  EXPECT_EQ(controller->changes, 1);

  Copy(L"x");  // count 4, the same text
  Tick();
  EXPECT_EQ(controller->changes, 1);
  CopyImage();  // count 5, no text
  Tick();
  EXPECT_EQ(controller->changes, 2);
  CopyImage();  // a missing text never counts as the same
  Tick();
  EXPECT_EQ(controller->changes, 3);
  // The count seen last stays while the text is the same, so "x\n" after
  // "x" counts once the text differs.
  Copy(L"x\n");
  Tick();
  EXPECT_EQ(controller->changes, 4);
  EXPECT_TRUE(Polling());
}

TEST_F(PasteboardWatcherTest, AStopEndsTheTimerAtTheNextTickAndAStartResumesWhereItWas) {
  Register(controller);
  Copy(L"x");
  Tick();
  EXPECT_EQ(controller->changes, 1);

  EXPECT_TRUE(listener->UnregisterFromClipboardChanges());
  oxplatform::RunMainQueueUntilIdle();
  Copy(L"y");
  Tick();
  EXPECT_FALSE(Polling());
  EXPECT_EQ(controller->changes, 1);

  // What was seen last survives the stop: "y", copied meanwhile, is reported
  // at the first tick; the same "y" again is no change.
  Register(controller);
  EXPECT_TRUE(Polling());
  Tick();
  EXPECT_EQ(controller->changes, 2);
  Copy(L"y");
  Tick();
  EXPECT_EQ(controller->changes, 2);
}

TEST_F(PasteboardWatcherTest, ASecondRegistrationStartsNoSecondTimer) {
  Register(controller);
  auto other = std::make_shared<RecordingController>();
  Register(other, false);
  EXPECT_TRUE(Polling());
  Copy(L"x");
  Tick();
  EXPECT_EQ(controller->changes, 1);
  EXPECT_EQ(other->changes, 0);
  EXPECT_TRUE(Polling());
}

// One participant leaves and another joins at once: the controller
// unregisters and registers again before the timer ticks.
TEST_F(PasteboardWatcherTest, AStopAndAStartBeforeTheNextTickKeepThePollingGoing) {
  Register(controller);
  Tick();
  EXPECT_TRUE(listener->UnregisterFromClipboardChanges());
  Register(controller);
  Copy(L"y");
  Tick();
  EXPECT_EQ(controller->changes, 1);
  EXPECT_TRUE(Polling());
  Copy(L"z");
  Tick();
  EXPECT_EQ(controller->changes, 2);
}

// The controller drops its listener without unregistering when it shuts down.
TEST_F(PasteboardWatcherTest, AListenerDroppedWhileRegisteredEndsTheTimerAtTheNextTick) {
  Register(controller);
  Tick();
  listener.reset();
  oxplatform::RunMainQueueUntilIdle();
  Tick();
  EXPECT_FALSE(Polling());
  EXPECT_EQ(controller->changes, 0);

  // A later listener polls alone.
  listener = Listener();
  Register(controller);
  EXPECT_EQ(clock->PendingWaits(), 1u);
}

TEST_F(PasteboardWatcherTest, APlatformPartThatIsGoneEndsTheTimerAtTheNextChange) {
  auto platformPart = std::make_shared<ClipboardChangeListenerImpliOS>(pasteboard, clock->Factory());
  platformPart->Start();
  oxplatform::RunMainQueueUntilIdle();
  platformPart.reset();
  Tick();
  EXPECT_TRUE(Polling());
  Copy(L"x");
  Tick();
  EXPECT_FALSE(Polling());
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
