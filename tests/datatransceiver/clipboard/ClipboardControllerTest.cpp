/*
 * Drives a clipboard controller on a test pasteboard and a clock the test advances. Handlers are
 * registered per participant, a change leads to a read, and the result goes to the handlers, whose
 * recorded texts the tests examine. ClipboardHasChanged does this work inside the call, so results
 * can be checked right after it; NotifyClipboardChanged leaves it to the controller's own thread,
 * so those tests wait with Eventually. The last test covers the shared accessor, whose acquires
 * and releases must balance.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "datatransceiver/clipboard/ClipboardController.h"
#include "datatransceiver/clipboard/ClipboardControllerAccessor.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/clipboard/ClipboardControllerWorld.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::ClipboardContent;
using oxdatatransceiver::ClipboardContentRow;
using oxdatatransceiver::ClipboardController;
using oxhelper::ParticipantIdentifier;

// The two identifiers differ only in their second number, so handlers must be told apart by the
// whole identifier.
const ParticipantIdentifier kClipboardControllerTestAnn{7, 101};
const ParticipantIdentifier kClipboardControllerTestBob{7, 102};

// Makes one row per size, each without data bytes, so only the announced size can count as
// content. The content's own id is 5 whatever id a test passes beside it.
std::shared_ptr<ClipboardContent> ClipboardControllerTestContent(std::vector<std::uint64_t> sizes) {
  auto content = std::make_shared<ClipboardContent>(5);
  for (const std::uint64_t size : sizes) {
    content->AddRow(std::make_shared<ClipboardContentRow>(1, L"text", 0, 0, 0, size, oxhelper::ByteArrayTuple(), L"", 0));
  }
  return content;
}

// The world is a separate base and not part of the fixture, because the accessor test at the end
// needs one without a fixture.
class ClipboardControllerTest : public ::testing::Test, public ClipboardControllerWorld {};

TEST_F(ClipboardControllerTest, TheListenerIsRegisteredOnTheFirstParticipantAndUnregisteredAfterTheLast) {
  MakeController();
  auto nobody = std::make_shared<RecordingClipboardHandler>(ParticipantIdentifier());
  // The default identifier stands for no participant, so this start must neither be stored nor
  // start the listener.
  controller->StartSynchronizeClipboard(nobody);
  EXPECT_FALSE(controller->IsListenerRegistered());
  EXPECT_TRUE(listenerCalls.Lines().empty());

  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  auto annAgain = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  auto bob = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestBob);
  controller->StartSynchronizeClipboard(ann);
  // A second start under Ann's identifier replaces her handler and is not counted: one stop
  // further down is enough to remove her.
  controller->StartSynchronizeClipboard(annAgain);
  controller->StartSynchronizeClipboard(bob);
  EXPECT_TRUE(controller->IsListenerRegistered());
  EXPECT_EQ(listenerCalls.Lines(), std::vector<std::string>{"Start"});

  // Stopping an unknown participant must leave the listener running, just as stopping Bob twice
  // below must not give a second "Stop".
  controller->StopSynchronizeClipboard(ParticipantIdentifier(7, 999));
  controller->StopSynchronizeClipboard(kClipboardControllerTestAnn);
  EXPECT_TRUE(controller->IsListenerRegistered());
  controller->StopSynchronizeClipboard(kClipboardControllerTestBob);
  EXPECT_FALSE(controller->IsListenerRegistered());
  EXPECT_EQ(listenerCalls.Lines(), (std::vector<std::string>{"Start", "Stop"}));
  controller->StopSynchronizeClipboard(kClipboardControllerTestBob);
  EXPECT_EQ(listenerCalls.Lines().size(), 2u);

  // The second handler replaced the first: only it is asked to send.
  controller->StartSynchronizeClipboard(ann);
  controller->StartSynchronizeClipboard(annAgain);
  SetPasteboard(L"x");
  controller->ClipboardHasChanged();
  EXPECT_TRUE(ann->SentTexts().empty());
  EXPECT_EQ(annAgain->SentTexts().size(), 1u);
}

// Eight threads start and stop one participant each, so the first-in and last-out transitions race
// constantly. Registration state and participant list must change together; otherwise a late stop
// could switch off the listener just after another thread's start.
TEST_F(ClipboardControllerTest, RacingStartsAndStopsLeaveTheListenerRegisteredExactlyWhileParticipantsRemain) {
  MakeController();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<RecordingClipboardHandler>> handlers;
    for (std::int32_t i = 0; i < 8; ++i) {
      handlers.push_back(std::make_shared<RecordingClipboardHandler>(ParticipantIdentifier(7, 200 + i)));
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the thread runs;
      // the rest may be captured by reference since all threads are joined within the round.
      threads.emplace_back([&, i] {
        for (int step = 0; step < 50; ++step) {
          controller->StartSynchronizeClipboard(handlers[i]);
          // The last thread leaves its participant in on even rounds.
          if (i + 1 == handlers.size() && round % 2 == 0 && step == 49) break;
          controller->StopSynchronizeClipboard(handlers[i]->GetParticipantIdentifier());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(controller->IsListenerRegistered(), round % 2 == 0) << "round " << round;
    // Empties the controller for the next round. On odd rounds the participant is already gone and
    // this call changes nothing.
    controller->StopSynchronizeClipboard(handlers.back()->GetParticipantIdentifier());
    EXPECT_FALSE(controller->IsListenerRegistered());
  }
  // Starts and stops of the platform part alternate, beginning with a start.
  const std::vector<std::string> calls = listenerCalls.Lines();
  ASSERT_FALSE(calls.empty());
  // Two equal neighbours would mean a doubled start or stop, even if the final state came out
  // right.
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], i % 2 == 0 ? "Start" : "Stop") << i;
}

TEST_F(ClipboardControllerTest, ChangesDuringThePauseAfterAReadCollapseIntoOneFurtherRead) {
  MakeController();
  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  controller->StartSynchronizeClipboard(ann);
  SetPasteboard(L"first");
  controller->NotifyClipboardChanged();
  // Waits for the read and for the pause on the clock. Advancing the clock before the thread waits
  // on it could leave the pause unfinished, so both conditions matter before EndPause.
  ASSERT_TRUE(Eventually([&] { return legacy->reads.load() == 1 && clock->PendingWaits() == 1; }));
  // Ten notifications must cost one read. The text is set after them and still arrives as
  // "second", because the pasteboard is looked at when the read happens, not when the change is
  // announced.
  for (int i = 0; i < 10; ++i) controller->NotifyClipboardChanged();
  SetPasteboard(L"second");
  // The thread pauses on the clock: nothing is read before the second passes.
  EXPECT_EQ(legacy->reads.load(), 1);
  EndPause();
  ASSERT_TRUE(Eventually([&] { return legacy->reads.load() == 2 && clock->PendingWaits() == 1; }));
  EndPause();
  // No change is left pending: the thread waits for the next without reading.
  ASSERT_TRUE(Eventually([&] { return clock->PendingWaits() == 0; }));
  EXPECT_EQ(legacy->reads.load(), 2);
  const std::vector<RecordingClipboardHandler::Sent> sent = ann->SentTexts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, L"first");
  EXPECT_EQ(sent[1].text, L"second");
}

TEST_F(ClipboardControllerTest, ShutdownEndsAPauseWithoutWaitingForTheClock) {
  MakeController();
  controller->NotifyClipboardChanged();
  // Makes sure the thread really is in its pause; otherwise the shutdown could come before it and
  // test nothing.
  ASSERT_TRUE(Eventually([&] { return clock->PendingWaits() == 1; }));
  const std::weak_ptr<ClipboardController> weak = controller;
  controller->Shutdown();
  controller.reset();
  // Checked at once and not with Eventually: when Shutdown has returned, nothing else may still
  // own the controller, its thread included.
  EXPECT_TRUE(weak.expired());
}

TEST_F(ClipboardControllerTest, TheClipboardTextGoesToEveryInstanceAndFiresItsSentSignal) {
  MakeController();
  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  auto bob = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestBob);
  controller->StartSynchronizeClipboard(ann);
  controller->StartSynchronizeClipboard(bob);
  int annSignals = 0;
  // Disconnects at the end of the test. It is declared after the counter that the slot refers to,
  // so it goes first.
  const boost::signals2::scoped_connection connection =
      controller->ConnectClipboardSentSignal(kClipboardControllerTestAnn, [&] { ++annSignals; });

  // An empty clipboard sends nothing.
  SetPasteboard(L"");
  controller->ClipboardHasChanged();
  EXPECT_TRUE(ann->SentTexts().empty());
  EXPECT_EQ(annSignals, 0);

  SetPasteboard(L"a\nb");
  controller->ClipboardHasChanged();
  ASSERT_EQ(ann->SentTexts().size(), 1u);
  // Outgoing text gets Windows line ends, "a\nb" becoming "a\r\nb"; the missing content in the
  // next check shows that it travelled as plain text.
  EXPECT_EQ(ann->SentTexts()[0].text, L"a\r\nb");
  EXPECT_EQ(ann->SentTexts()[0].content, nullptr);
  ASSERT_EQ(bob->SentTexts().size(), 1u);
  // Bob's send must not fire a signal connected for Ann, so two sends give a count of 1.
  EXPECT_EQ(annSignals, 1);
}

TEST_F(ClipboardControllerTest, AContentIsSentOnlyWithDataAndNoNewerChangePending) {
  VerboseClipboardLines lines;
  MakeController();
  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  controller->StartSynchronizeClipboard(ann);
  LogCapture log;
  // Two rows of size 0 are treated like no rows at all: nothing is sent.
  controller->ClipboardDataAvailable(5, ClipboardControllerTestContent({0, 0}), false, {});
  controller->ClipboardDataAvailable(5, ClipboardControllerTestContent({}), false, {});
  EXPECT_TRUE(log.Contains(L"CClipboardController::ClipboardDataAvailable: ID: 5 resets clipboard (empty content)", 70));
  // The flag says that a newer change is pending, so even a content with data is dropped in favour
  // of the next read.
  controller->ClipboardDataAvailable(6, ClipboardControllerTestContent({0, 3}), true, {});
  EXPECT_TRUE(log.Contains(L"CClipboardController::ClipboardDataAvailable: ID: 6 ignored", 70));
  EXPECT_TRUE(ann->SentTexts().empty());

  // One row with a size above 0 is enough, and the content then goes out whole, including its row
  // of size 0. Row numbers in the log start at 0, so the 3-byte row is [1].
  controller->ClipboardDataAvailable(7, ClipboardControllerTestContent({0, 3}), false, {});
  ASSERT_EQ(ann->SentTexts().size(), 1u);
  EXPECT_EQ(ann->SentTexts()[0].content->GetRowCount(), 2u);
  EXPECT_TRUE(log.Contains(L"CClipboardController::SendClipboardContent: [1] Format text Size: 3 Bytes, included: no", 70));
}

TEST_F(ClipboardControllerTest, ReceivedTextIsWrittenWithUnixLineEndsUnlessItIsTheLastText) {
  VerboseClipboardLines lines;
  MakeController();
  LogCapture log;
  controller->ReceivedLegacyClipboardText(L"x\r\ny");
  EXPECT_EQ(PasteboardText(), L"x\ny");
  EXPECT_TRUE(log.Contains(L"CClipboardController::ReceivedLegacyClipboardText: received legacy clipboard text", 70));
  const std::int64_t count = pasteboard.changeCount();
  // The last text has Unix line ends: the same text received again differs.
  controller->ReceivedLegacyClipboardText(L"x\r\ny");
  // The received text is compared before its line ends are converted. "x\r\ny" is not equal to the
  // stored "x\ny" and is written again, while "x\ny" below is equal and leaves the count alone.
  EXPECT_EQ(pasteboard.changeCount(), count + 1);
  controller->ReceivedLegacyClipboardText(L"x\ny");
  EXPECT_EQ(pasteboard.changeCount(), count + 1);
}

TEST_F(ClipboardControllerTest, SnapshotsNoInstanceTransfersAreDroppedAtTheNextRead) {
  MakeController();
  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  controller->StartSynchronizeClipboard(ann);
  controller->ClipboardHasChanged();
  const std::set<std::uint32_t> first = controller->GetSnapshotIds();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(controller->IsOwnSnapshotId(*first.begin()));
  // Reporting the first snapshot as in use must come before the next read, since reads are where
  // unused snapshots are dropped. The second read therefore ends with two ids.
  ann->SetActive(first);
  controller->ClipboardHasChanged();
  const std::set<std::uint32_t> both = controller->GetSnapshotIds();
  ASSERT_EQ(both.size(), 2u);
  ann->SetActive({});
  controller->ClipboardHasChanged();
  const std::set<std::uint32_t> last = controller->GetSnapshotIds();
  ASSERT_EQ(last.size(), 1u);
  // The third read drops both earlier snapshots and makes one under a new id.
  EXPECT_EQ(both.count(*last.begin()), 0u);
  // Every id stays known as the controller's own.
  for (const std::uint32_t id : both) EXPECT_TRUE(controller->IsOwnSnapshotId(id));
}

TEST_F(ClipboardControllerTest, DataProvidedForTheOnlyParticipantIsNotSentBack) {
  MakeController([this] {
    auto platform = std::make_shared<RecordingSnapshotPlatform>(snapshotCalls);
    // Makes the pasteboard look as if Ann had supplied its data, so that sending it to her would
    // be an echo.
    platform->providedOrigin = kClipboardControllerTestAnn;
    return platform;
  });
  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  controller->StartSynchronizeClipboard(ann);
  SetPasteboard(L"from Ann");
  controller->ClipboardHasChanged();
  EXPECT_TRUE(ann->SentTexts().empty());
  // With a second participant it goes out, marked with its origin.
  auto bob = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestBob);
  controller->StartSynchronizeClipboard(bob);
  controller->ClipboardHasChanged();
  ASSERT_EQ(bob->SentTexts().size(), 1u);
  EXPECT_EQ(bob->SentTexts()[0].origin, kClipboardControllerTestAnn);
}

TEST_F(ClipboardControllerTest, TheOwnSnapshotIdsForgetTheOldestPastTheirCap) {
  MakeController();
  // Adds one id more than the cap. Exactly the first must go: 1 is forgotten, while 2 and the
  // newest are still known.
  for (std::uint32_t id = 1; id <= ClipboardController::kMaxOwnSnapshotIds + 1; ++id) controller->AddOwnSnapshotId(id);
  EXPECT_FALSE(controller->IsOwnSnapshotId(1));
  EXPECT_TRUE(controller->IsOwnSnapshotId(2));
  EXPECT_TRUE(controller->IsOwnSnapshotId(ClipboardController::kMaxOwnSnapshotIds + 1));
}

TEST(ClipboardControllerAccessorTest, TheLastReleaseDuringASendOnTheControllersThreadEndsIt) {
  ClipboardControllerWorld world;
  std::weak_ptr<ClipboardController> made;
  oxdatatransceiver::SetClipboardControllerMaker([&] {
    auto controller = world.MakeController();
    // The world keeps a reference of its own, which would hold the controller alive past the last
    // release.
    world.controller.reset();  // the accessor alone owns it
    made = controller;
    return controller;
  });
  std::shared_ptr<oxdatatransceiver::IClipboardController> controller = oxdatatransceiver::AcquireClipboardController();
  // Swapped right after the first acquire: the second acquire must return the existing controller,
  // and one made later can be recognised by its different type.
  oxdatatransceiver::SetClipboardControllerMaker([] { return std::make_shared<RecordingController>(); });
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(oxdatatransceiver::AcquireClipboardController(), controller);
  // Two acquires less this release leave one, so the release inside the send below is the last.
  oxdatatransceiver::ReleaseClipboardController();

  auto ann = std::make_shared<RecordingClipboardHandler>(kClipboardControllerTestAnn);
  std::atomic<bool> released{false};
  // Runs on the controller's own thread. The last release ends the controller from there, and a
  // thread cannot join itself, so the release must return without waiting for it. The flag is set
  // only after it has returned.
  ann->onSend = [&] {
    oxdatatransceiver::ReleaseClipboardController();
    released = true;
  };
  controller->StartSynchronizeClipboard(ann);
  world.SetPasteboard(L"bye");
  controller->NotifyClipboardChanged();
  ASSERT_TRUE(Eventually([&] { return released.load(); }));
  // Taken while the test still holds the controller, to watch when the last owner lets go.
  std::weak_ptr<oxdatatransceiver::IClipboardController> weak = controller;
  // Only the test holds it now; the thread ends by itself and lets it go.
  controller.reset();
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
  // A later user gets a new one.
  const std::shared_ptr<oxdatatransceiver::IClipboardController> next = oxdatatransceiver::AcquireClipboardController();
  EXPECT_NE(std::dynamic_pointer_cast<RecordingController>(next), nullptr);
  // Balances the acquire just above. The accessor's state is shared by the whole process, so the
  // count and the maker are both put back for later tests.
  oxdatatransceiver::ReleaseClipboardController();
  oxdatatransceiver::SetClipboardControllerMaker({});
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
