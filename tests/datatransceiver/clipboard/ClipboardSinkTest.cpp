#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "datatransceiver/clipboard/ClipboardDataProvider.h"
#include "datatransceiver/clipboard/ClipboardSink.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/clipboard/RecordingClipboardParts.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::ClipboardContent;
using oxdatatransceiver::ClipboardDataProvider;
using oxdatatransceiver::ClipboardSink;
using Lines = std::vector<std::string>;

// The rows are identical reserved ones, since the tests only depend on how many there are:
// Content(1, 2) must show up as "formats: 2" in the log, and zero rows still makes a valid
// content.
std::shared_ptr<ClipboardContent> Content(std::uint32_t snapshotId, int rows) {
  auto content = std::make_shared<ClipboardContent>(snapshotId);
  for (int i = 0; i < rows; ++i) {
    content->AddRow(oxdatatransceiver::ClipboardContentRow::CreateReservedRow({1, 2}, snapshotId));
  }
  return content;
}

class ClipboardSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  // A sink whose providers get recording platform parts named "provider 1", "provider 2", ...
  std::shared_ptr<ClipboardSink> Sink() {
    // The number is taken before the push_back, so the first part is "provider 1" and sits at
    // providers[0]. The fixture keeps its own reference, which lets a test mark a part finished
    // after the sink has taken it.
    return std::make_shared<ClipboardSink>(protocol, [this] {
      auto made = std::make_shared<RecordingProviderPlatform>("provider " + std::to_string(providers.size() + 1),
                                                             calls);
      providers.push_back(made);
      return made;
    });
  }

  LogCapture log;
  CallLog calls;
  // Built from `calls`, which therefore has to stay declared above it.
  std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>("protocol", calls);
  std::vector<std::shared_ptr<RecordingProviderPlatform>> providers;
};

TEST_F(ClipboardSinkTest, ANewContentStopsTheProvidersDropsTheFinishedOnesAndReplacesItsSnapshots) {
  auto sink = Sink();
  // A null content leaves no trace: the list checked below starts with the calls for snapshot 1.
  sink->ReceiverProvideClipboardData(nullptr);
  sink->ReceiverProvideClipboardData(Content(1, 2));
  EXPECT_EQ(calls.Lines(), (Lines{"protocol RemoveInactiveTransfers", "provider 1 ProvideClipboardData 1"}));
  EXPECT_TRUE(log.Contains(L"ClipboardSink::ReceiverProvideClipboardData: Snapshot: 1, formats: 2 ", 70));

  calls.Clear();
  sink->ReceiverProvideClipboardData(Content(2, 0));
  EXPECT_EQ(calls.Lines(), (Lines{"provider 1 StopActiveProviding keep", "protocol RemoveInactiveTransfers",
                                  "provider 2 ProvideClipboardData 2"}));
  EXPECT_TRUE(log.Contains(L"ClipboardSink::ReceiverStopActiveProviding: Snapshot: 1, reset: 0", 70));

  // Provider 1 finished: dropped. A second content for snapshot 2 replaces provider 2.
  providers[0]->finished = true;
  calls.Clear();
  // Provider 1 is still stopped once more although it has finished, because stopping comes before
  // dropping. Provider 2 has not finished but serves the same snapshot id, 2, so it goes too.
  sink->ReceiverProvideClipboardData(Content(2, 1));
  EXPECT_EQ(calls.Lines(), (Lines{"provider 1 StopActiveProviding keep", "provider 2 StopActiveProviding keep",
                                  "protocol RemoveInactiveTransfers", "provider 3 ProvideClipboardData 2"}));

  // Going, the sink stops (with reset) and shuts down what it still holds: provider 3 only.
  calls.Clear();
  sink.reset();
  EXPECT_EQ(calls.Lines(), (Lines{"provider 3 StopActiveProviding reset", "provider 3 Shutdown"}));
}

TEST_F(ClipboardSinkTest, WithoutPlatformProvidersEveryProviderIsFinishedAtOnce) {
  ClipboardDataProvider bare;
  EXPECT_TRUE(bare.IsFinished());
  bare.StopActiveProviding(true);
  bare.Shutdown();

  // Each content finds only the provider of the one before: the others were
  // finished and dropped.
  auto sink = std::make_shared<ClipboardSink>(protocol);
  for (std::uint32_t id : {1u, 2u, 3u}) sink->ReceiverProvideClipboardData(Content(id, 1));
  std::vector<std::wstring> stops;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"ClipboardSink::ReceiverStopActiveProviding") != std::wstring::npos) stops.push_back(text);
  }
  // Three contents give two stops: the first finds no provider, the second stops snapshot 1, the
  // third stops snapshot 2. Had provider 1 been kept, the third content would have logged snapshot
  // 1 again.
  EXPECT_EQ(stops, (std::vector<std::wstring>{L"ClipboardSink::ReceiverStopActiveProviding: Snapshot: 1, reset: 0",
                                              L"ClipboardSink::ReceiverStopActiveProviding: Snapshot: 2, reset: 0"}));
  // Once the protocol is gone the sink still drops its finished providers.
  protocol.reset();
  sink->RemoveFinishedProviders();
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
