/*
 * Checks which chunk size, packing permission and send-ahead window a TransferControl hands out,
 * and how the maximum window moves on when transmissions leave. Each test builds controls,
 * registers recording targets under numeric IDs and reads two results: the window returned by
 * RegisterTransmission, and the windows pushed later through SetSendAheadPackages. The send-ahead
 * bookkeeping is shared by the controls that are alive at the same time, so a control left over
 * from one step would change the numbers of the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/Logging.h"
#include "datatransceiver/ISendAheadTarget.h"
#include "datatransceiver/SendAheadControl.h"
#include "datatransceiver/TransferControl.h"
#include "support/LogCapture.h"

namespace oxtest::datatransceiver {
namespace {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::TransferControl;

// A transmitter as the send-ahead control sees it: the windows it was given.
class RecordingTarget : public oxdatatransceiver::ISendAheadTarget {
 public:
  void SetSendAheadPackages(std::uint32_t window) override {
    std::function<void()> during;
    {
      std::lock_guard lock(m_mutex);
      m_windows.push_back(window);
      // Copied under the lock and called after it is released: the callback may call During on
      // this same target, which would deadlock on the non-recursive mutex if it were still held.
      during = m_during;
    }
    if (during) during();
  }
  std::vector<std::uint32_t> Windows() const {
    std::lock_guard lock(m_mutex);
    return m_windows;
  }
  // Runs inside the next SetSendAheadPackages calls.
  void During(std::function<void()> during) {
    std::lock_guard lock(m_mutex);
    m_during = std::move(during);
  }

 private:
  // Guards the windows and the callback, because a control may be reached from a second thread
  // while a promotion is running.
  mutable std::mutex m_mutex;
  std::vector<std::uint32_t> m_windows;
  std::function<void()> m_during;
};

using Windows = std::vector<std::uint32_t>;

class TransferControlTest : public testing::Test {
 protected:
  // The members are constructed before this body runs, so the capture is already in place when the
  // level is set.
  TransferControlTest() { oxhelper::SetLogLevel(50); }

  // Counts the level 70 lines that contain the text, so a prefix without an ID counts the lines
  // for all IDs, and one ending in "[8]" just those of transmission 8.
  int Lines(const std::wstring& text) const {
    int count = 0;
    for (const auto& [level, line] : log.Lines())
      if (level == 70 && line.find(text) != std::wstring::npos) ++count;
    return count;
  }

  LogCapture log;
  std::shared_ptr<RecordingTarget> seven = std::make_shared<RecordingTarget>();
  std::shared_ptr<RecordingTarget> eight = std::make_shared<RecordingTarget>();
  std::shared_ptr<RecordingTarget> nine = std::make_shared<RecordingTarget>();
};

TEST_F(TransferControlTest, ChunkSizePackingAndWindowFollowTheTypeAndThePartnerVersion) {
  struct Case {
    std::int32_t transferType;
    DataTransceiverType type;
    std::int32_t version;
    std::uint32_t chunk;
    bool packing;
    std::uint32_t first;
    std::uint32_t second;
  };
  // The columns vary independently: a clipboard control of transfer type 2 with version 2 keeps
  // the small chunk of 32255 yet still gets the windows 100 and 10, while transfer type 1 gets 0
  // and 0 even with version 3. Packing needs type 2, the clipboard and version 3 together.
  const std::vector<Case> cases = {
      {2, DataTransceiverType::ClassicalFileTransfer, 2, 32255, false, 0, 0},
      {2, DataTransceiverType::ClassicalFileTransfer, 3, 1048576, false, 100, 10},
      {2, DataTransceiverType::Clipboard, 3, 1048576, true, 100, 10},
      {2, DataTransceiverType::Clipboard, 2, 32255, false, 100, 10},
      {1, DataTransceiverType::Clipboard, 3, 32255, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transferType << "/" << static_cast<int>(c.type) << "/" << c.version);
    log.Clear();
    // Lives for one pass of the loop. Its destruction empties the shared bookkeeping, so the first
    // registration of the next case can get 100 again.
    TransferControl control(c.transferType, c.type, c.version);
    EXPECT_EQ(control.GetChunkSize(), c.chunk);
    EXPECT_EQ(control.IsPackingAllowed(), c.packing);
    EXPECT_EQ(control.RegisterTransmission(7, seven), c.first);
    EXPECT_EQ(control.RegisterTransmission(8, eight), c.second);
    control.UnregisterTransmission(7, seven);
    control.UnregisterTransmission(8, eight);
    // Without send-ahead nothing was registered: nothing to unregister.
    EXPECT_EQ(Lines(L"SendAheadControl::UnregisterTransmission"), c.first == 0 ? 0 : 2);
  }
}

TEST_F(TransferControlTest, TheOldestLivingTransmissionInheritsTheMaximumWindow) {
  TransferControl control(2, DataTransceiverType::Clipboard, 3);
  // The window for a new transmission is the return value; the target itself is not called, which
  // is why the window lists are still empty further down.
  EXPECT_EQ(control.RegisterTransmission(7, seven), 100u);
  EXPECT_EQ(control.RegisterTransmission(8, eight), 10u);
  EXPECT_EQ(control.RegisterTransmission(9, nine), 10u);
  EXPECT_EQ(Lines(L"SendAheadControl::RegisterTransmission: [7] with maximum sendahead"), 1);
  EXPECT_EQ(Lines(L"SendAheadControl::RegisterTransmission: [8] with standard sendahead"), 1);

  // A transmitter never registered: no line, no change.
  const auto stranger = std::make_shared<RecordingTarget>();
  control.UnregisterTransmission(3, stranger);
  EXPECT_EQ(Lines(L"SendAheadControl::UnregisterTransmission"), 0);

  // A later one leaves: nobody is promoted.
  control.UnregisterTransmission(8, eight);
  EXPECT_EQ(Lines(L"SendAheadControl::UnregisterTransmission: [8]"), 1);
  // Transmission 7 still holds the maximum, so the departure of 8 leaves nothing to hand on.
  EXPECT_EQ(seven->Windows(), Windows{});
  EXPECT_EQ(nine->Windows(), Windows{});

  // The first leaves: the next one gets the maximum.
  control.UnregisterTransmission(7, seven);
  EXPECT_EQ(Lines(L"SendAheadControl::UnregisterTransmission: [7]"), 1);
  // Braces make this a list with the one element 100, not a hundred elements. Transmission 9
  // inherits because 8 had left before 7 did.
  EXPECT_EQ(nine->Windows(), Windows{100});
  EXPECT_EQ(eight->Windows(), Windows{});
}

TEST_F(TransferControlTest, ThePromotionDropsTransmittersThatAreGone) {
  TransferControl control(2, DataTransceiverType::Clipboard, 3);
  control.RegisterTransmission(7, seven);
  control.RegisterTransmission(8, eight);
  control.RegisterTransmission(9, nine);
  // Destroys the target while its entry 8 is still registered, which works because the control
  // does not keep its targets alive.
  eight.reset();
  control.UnregisterTransmission(7, seven);
  EXPECT_EQ(nine->Windows(), Windows{100});
  // The dead entry went with the walk: once 9 leaves, the list is empty.
  control.UnregisterTransmission(9, nine);
  // Had entry 8 stayed in the list, this registration would find it occupied and get 10 instead of
  // 100.
  EXPECT_EQ(control.RegisterTransmission(10, seven), 100u);
  control.UnregisterTransmission(10, seven);
}

TEST_F(TransferControlTest, TheBudgetIsTheProcesssWhileATransferControlLives) {
  auto first = std::make_unique<TransferControl>(2, DataTransceiverType::Clipboard, 3);
  auto second = std::make_unique<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3);
  // Two participants share one budget.
  EXPECT_EQ(first->RegisterTransmission(7, seven), 100u);
  EXPECT_EQ(second->RegisterTransmission(8, eight), 10u);
  first.reset();
  // Still 10: the registrations 7 and 8 outlive the first control, because the second one keeps
  // the shared bookkeeping alive.
  EXPECT_EQ(second->RegisterTransmission(9, nine), 10u);
  // The last one gone takes the process's control with it, registrations
  // that nobody unregistered too: the next one starts afresh.
  second.reset();
  TransferControl third(2, DataTransceiverType::Clipboard, 3);
  EXPECT_EQ(third.RegisterTransmission(10, nine), 100u);
  third.UnregisterTransmission(10, nine);
}

TEST_F(TransferControlTest, APromotedTransmitterIsToldWithTheControlFree) {
  TransferControl control(2, DataTransceiverType::Clipboard, 3);
  control.RegisterTransmission(7, seven);
  control.RegisterTransmission(8, eight);
  control.RegisterTransmission(9, nine);
  // While told, it may reach the control from another thread, and leave
  // from its own promotion: the next one is promoted in turn.
  // (The bound only turns a hang into a failure.)
  std::future<std::uint32_t> other;
  // Runs on the thread that unregisters 7, in the middle of the promotion of 8. The future is
  // declared outside because the destructor of a std::async future waits for its thread: in here,
  // a failed wait would turn into a hang.
  eight->During([&] {
    // Clears the stored callback so that a further window for this target would not run it again.
    // The running copy is the local one in SetSendAheadPackages, so replacing the member does not
    // destroy it.
    eight->During({});
    other = std::async(std::launch::async, [&] { return control.RegisterTransmission(11, seven); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "control held while calling";
    control.UnregisterTransmission(8, eight);
  });
  control.UnregisterTransmission(7, seven);
  // The registration from the other thread comes while 8 and 9 are still listed, so it gets the
  // standard window.
  EXPECT_EQ(other.get(), 10u);
  EXPECT_EQ(eight->Windows(), Windows{100});
  EXPECT_EQ(nine->Windows(), Windows{100});
  control.UnregisterTransmission(9, nine);
  control.UnregisterTransmission(11, seven);
}

}  // namespace
}  // namespace oxtest::datatransceiver
