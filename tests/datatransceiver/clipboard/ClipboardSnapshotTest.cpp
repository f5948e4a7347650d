/*
 * Exercises clipboard snapshots alone and then inside a source that holds several of them. A
 * request names a format and an index; the snapshot files the requester under that key and asks
 * its platform part the first time the key appears. The source looks the snapshot up by id and
 * turns the requester away when it has none. Platform parts and protocols record into one call
 * log, so the expected lists fix the order across objects. The remaining tests cover initialising,
 * announcing to a controller, a missing platform part and shutting down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/clipboard/ClipboardSnapshot.h"
#include "datatransceiver/clipboard/ClipboardSnapshotImpliOS.h"
#include "datatransceiver/clipboard/ClipboardSource.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/clipboard/RecordingClipboardParts.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::ClipboardSnapshot;
using oxdatatransceiver::ClipboardSource;
using oxhelper::ParticipantIdentifier;
using Lines = std::vector<std::string>;

class ClipboardSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  // A snapshot on a recording platform part, which `platform` then points to.
  std::shared_ptr<ClipboardSnapshot> Snapshot(std::uint32_t id) {
    // The maker has run by the time this returns, so a test can set up `platform` before its first
    // call on the snapshot. With several snapshots, `platform` points to the part of the latest
    // one.
    return std::make_shared<ClipboardSnapshot>(id, [this] {
      platform = std::make_shared<RecordingSnapshotPlatform>(calls);
      return platform;
    });
  }
  // Protocols share `calls` with the platform parts and put their name in front of each line,
  // which tells several of them apart in one list.
  std::shared_ptr<RecordingProtocol> Protocol(const std::string& name) {
    return std::make_shared<RecordingProtocol>(name, calls);
  }

  LogCapture log;
  CallLog calls;
  std::shared_ptr<RecordingSnapshotPlatform> platform;
};

TEST_F(ClipboardSnapshotTest, InitTakesTheIdThePlatformGivesBack) {
  auto snapshot = Snapshot(5);
  platform->replacementId = 9;
  // A failing init must still hand back the replaced id: 5 goes in, false comes out, and both `id`
  // and the snapshot hold 9.
  platform->initResult = false;
  std::uint32_t id = 5;
  EXPECT_FALSE(snapshot->SnapshotInit(id));
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(snapshot->GetSnapshotId(), 9u);
  EXPECT_TRUE(log.Contains(L"ClipboardSnapshot::SnapshotInit: 5", 70));
  EXPECT_TRUE(log.Contains(L"ClipboardSnapshot::SnapshotInit: OX provided data 5 ===> 9", 70));

  platform->providedOrigin = ParticipantIdentifier(3, 4);
  ParticipantIdentifier origin;
  EXPECT_TRUE(snapshot->GetProvidedOrigin(origin));
  EXPECT_EQ(origin, ParticipantIdentifier(3, 4));
  // The origin is asked for under 9, not 5: later platform calls use the id that came back from
  // init.
  EXPECT_EQ(calls.Lines(), (Lines{"Init 5", "GetProvidedOrigin 9"}));
}

TEST_F(ClipboardSnapshotTest, TheDevicesSnapshotKeepsItsIdKnowsNoOriginAndAnnouncesNoContent) {
  auto snapshot = std::make_shared<ClipboardSnapshot>(77);
  std::uint32_t id = 77;
  EXPECT_TRUE(snapshot->SnapshotInit(id));
  EXPECT_EQ(id, 77u);
  ParticipantIdentifier origin;
  EXPECT_FALSE(snapshot->GetProvidedOrigin(origin));

  auto controller = std::make_shared<RecordingController>();
  snapshot->SnapshotCreate(controller, 256, true, true, ParticipantIdentifier(1, 2));
  EXPECT_TRUE(log.Contains(L"ClipboardSnapshot::SnapshotCreate: SnapshotCreate: 77", 70));
  const auto available = controller->TakeAvailable();
  ASSERT_EQ(available.size(), 1u);
  EXPECT_EQ(available[0].snapshotId, 77u);
  EXPECT_EQ(available[0].content, nullptr);
  EXPECT_FALSE(available[0].ignore);
  EXPECT_EQ(available[0].origin, ParticipantIdentifier(1, 2));

  // A controller that is gone is not told.
  std::weak_ptr<RecordingController> gone = controller;
  controller.reset();
  // Only an expired weak pointer is passed here, so the call has to return without reaching a
  // controller.
  snapshot->SnapshotCreate(gone, 256, true, true, {});
}

TEST_F(ClipboardSnapshotTest, WithoutAPlatformPartASnapshotDoesNothing) {
  ClipboardSnapshot snapshot(3, [] { return nullptr; });
  std::uint32_t id = 3;
  EXPECT_FALSE(snapshot.SnapshotInit(id));
  ParticipantIdentifier origin;
  EXPECT_FALSE(snapshot.GetProvidedOrigin(origin));
  auto requester = Protocol("p");
  snapshot.SnapshotProvideData(13, 0, requester);
  // The requester is not kept waiting either, as there is no part that could ever serve it.
  EXPECT_TRUE(snapshot.GetWaitingRequesters(13, 0).empty());
  EXPECT_TRUE(calls.Lines().empty());
}

TEST_F(ClipboardSnapshotTest, AKeyReachesThePlatformOnceAndEveryRequesterWaitsUnderIt) {
  auto snapshot = Snapshot(21);
  auto first = Protocol("first");
  auto second = Protocol("second");
  // A platform part that looks at the waiting list while it is asked: the
  // snapshot holds no lock then.
  std::vector<std::size_t> waitingWhenAsked;
  // Reading the waiting list from inside the platform call shows two things: the requester is
  // filed before the platform is asked, and the call back into the snapshot does not block.
  platform->onProvideData = [&](const std::weak_ptr<ClipboardSnapshot>& asked) {
    waitingWhenAsked.push_back(asked.lock()->GetWaitingRequesters(13, 0).size());
  };
  snapshot->SnapshotProvideData(13, 0, first);
  snapshot->SnapshotProvideData(13, 0, second);
  snapshot->SnapshotProvideData(13, 0, second);
  snapshot->SnapshotProvideData(13, 1, first);
  EXPECT_EQ(calls.Lines(), (Lines{"ProvideData 21 13 0", "ProvideData 21 13 1"}));
  // The first entry is taken when key 13;0 is new and only `first` waits. The second is taken when
  // 13;1 is new; by then `second` has joined 13;0, once despite asking twice, which makes 2.
  EXPECT_EQ(waitingWhenAsked, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(ClipboardSnapshot::MakeKey(13, 0), L"13;0");
  EXPECT_EQ(snapshot->GetWaitingRequesters(13, 0),
            (std::vector<std::shared_ptr<oxdatatransceiver::ITransferProtocol>>{first, second}));
  EXPECT_TRUE(log.Contains(L"ClipboardSnapshot::SnapshotProvideData: Snapshot: 21 Format: 13 Index: 0", 70));
  // A null requester is not added to the list, so the two real ones remain.
  snapshot->SnapshotProvideData(13, 0, nullptr);
  EXPECT_EQ(snapshot->GetWaitingRequesters(13, 0).size(), 2u);
}

TEST_F(ClipboardSnapshotTest, APartnerCannotMakeASnapshotKeepMoreKeysThanItsCap) {
  auto snapshot = Snapshot(8);
  auto requester = Protocol("p");
  // Fills the snapshot exactly to its cap with keys 1;0, 1;1 and so on, so that the next new key
  // is the first one refused.
  for (std::uint32_t index = 0; index < ClipboardSnapshot::kMaxRequestedKeys; ++index) {
    snapshot->SnapshotProvideData(1, index, requester);
  }
  calls.Clear();
  snapshot->SnapshotProvideData(2, 0, requester);
  EXPECT_EQ(calls.Lines(), (Lines{"p EndTransfer 8 abort", "p RejectTransfer 8"}));
  EXPECT_TRUE(snapshot->GetWaitingRequesters(2, 0).empty());
  // A key already taken still takes requesters.
  calls.Clear();
  // Key 1;0 was taken in the loop, so the cap does not apply: "q" joins "p" under it, and the
  // platform is not asked again.
  snapshot->SnapshotProvideData(1, 0, Protocol("q"));
  EXPECT_TRUE(calls.Lines().empty());
  EXPECT_EQ(snapshot->GetWaitingRequesters(1, 0).size(), 2u);
}

TEST_F(ClipboardSnapshotTest, ASnapshotShutsItsPlatformPartDownWhenItGoes) {
  auto snapshot = Snapshot(12);
  // `platform` still holds the part, so the recorded shutdown comes from the snapshot's destructor
  // and not from the part being destroyed.
  snapshot.reset();
  EXPECT_EQ(calls.Lines(), (Lines{"Shutdown 12"}));
  EXPECT_TRUE(log.Contains(L"ClipboardSnapshot::~ClipboardSnapshot: removing Snapshot: 12", 70));
  EXPECT_TRUE(log.Contains(L"ClipboardSnapshot::SnapshotShutdown: Snapshot: 12", 70));
}

TEST_F(ClipboardSnapshotTest, ASourceHandsRequestsToItsSnapshotsAndRejectsThoseItNoLongerHolds) {
  ClipboardSource source;
  auto protocol = Protocol("instance");
  auto requester = Protocol("requester");
  source.AddSnapshot(nullptr, protocol);
  source.AddSnapshot(Snapshot(31), protocol);
  // The second, identical request reaches the snapshot but not its platform, hence a single
  // ProvideData line. Id 32 was never added, so that request is aborted and rejected.
  source.SourceTransmitData(31, 13, 0, requester);
  source.SourceTransmitData(31, 13, 0, requester);
  source.SourceTransmitData(32, 13, 0, requester);
  EXPECT_EQ(calls.Lines(), (Lines{"ProvideData 31 13 0", "requester EndTransfer 32 abort", "requester RejectTransfer 32"}));
  EXPECT_TRUE(log.Contains(L"ClipboardSource::SourceTransmitData: Snapshot: 31, Format: 13, Index: 0", 70));
  EXPECT_TRUE(log.Contains(L"ClipboardSource::SourceTransmitData: snapshot 32 is not available anymore", 70));
}

TEST_F(ClipboardSnapshotTest, AddingASnapshotEndsOnceTheEarlierOnesWhoseTransferIsOver) {
  ClipboardSource source;
  auto protocol = Protocol("instance");
  protocol->SetActive({1});
  source.AddSnapshot(Snapshot(1), protocol);
  source.AddSnapshot(Snapshot(2), protocol);
  // The protocol is asked and told without the source's lock held: it may
  // send a request back into the source meanwhile.
  auto requester = Protocol("requester");
  // While the source asks about snapshot 2, this sends a request for snapshot 1 back into it. It
  // would hang or fail here if the source kept a non-recursive lock during the question.
  protocol->onCall = [&](const std::string& call) {
    if (call == "IsTransferActive 2") source.SourceTransmitData(1, 5, 0, requester);
  };
  calls.Clear();
  source.AddSnapshot(Snapshot(3), protocol);
  // Snapshot 1 is active and stays. Snapshot 2 is not, so its transfer is ended and, with the
  // source as its last owner, it shuts down. The nested request lands between the question and the
  // ending. Snapshot 3, just being added, is not asked about.
  EXPECT_EQ(calls.Lines(), (Lines{"instance IsTransferActive 1", "instance IsTransferActive 2", "ProvideData 1 5 0",
                                  "instance EndTransfer 2 abort", "Shutdown 2"}));

  protocol->onCall = nullptr;
  calls.Clear();
  source.SourceTransmitData(2, 5, 0, requester);
  // Index 1 is used because the nested request already took key 5;0 of snapshot 1; asking for that
  // again would not reach the platform.
  source.SourceTransmitData(1, 5, 1, requester);
  source.SourceTransmitData(3, 5, 0, requester);
  EXPECT_EQ(calls.Lines(), (Lines{"requester EndTransfer 2 abort", "requester RejectTransfer 2", "ProvideData 1 5 1",
                                  "ProvideData 3 5 0"}));
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
