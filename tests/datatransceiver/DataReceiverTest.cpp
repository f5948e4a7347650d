/*
 * Drives a DataReceiver directly, with a sink in memory and a callback that records the requests
 * it makes, so no peer or thread is involved. Extended data is handed over first, then BeginItem
 * selects an item, and the recorded kinds tell whether it was taken from a record, asked for or
 * completed. The requests arrive during the call, so they are checked right after it without
 * waiting. They collect in the fixture across calls and receivers, and a test clears them before a
 * new step. The last test runs a whole incoming transfer instead, to see many items follow one
 * another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataReceiver.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/TestIncomingTransfer.h"

namespace oxtest::datatransceiver::data_receiver_test {

using oxdatatransceiver::DataReceiver;
using oxdatatransceiver::ExtendedDataRecord;
using oxdatatransceiver::SinkRequest;
using Finished = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Builds a record's bytes with the same class that defines its format, so a test names just the
// key, the item and the content.
oxhelper::ByteArrayTuple Record(std::uint32_t key, std::uint32_t index, const std::string& content) {
  ExtendedDataRecord record;
  record.key = key;
  record.itemIndex = index;
  record.content = oxhelper::MakeByteArrayTuple(content);
  return record.Write();
}

class DataReceiverTest : public testing::Test {
 protected:
  DataReceiverTest() { oxhelper::SetLogLevel(50); }

  // Replaces the fixture's sink, so sink means that of the latest receiver, while requests keeps
  // what earlier receivers asked. The callback holds the fixture's address, and the receiver must
  // not outlive it.
  std::shared_ptr<DataReceiver> Make(MemoryDataSink::Options options, bool acknowledge = true) {
    sink = std::make_shared<MemoryDataSink>(options);
    return std::make_shared<DataReceiver>([this](const SinkRequest& r) { requests.push_back(r); }, nullptr, sink,
                                          acknowledge);
  }
  std::vector<std::uint32_t> Kinds() const {
    std::vector<std::uint32_t> kinds;
    for (const SinkRequest& r : requests) kinds.push_back(r.kind);
    return kinds;
  }

  LogCapture log;
  std::shared_ptr<MemoryDataSink> sink;
  std::vector<SinkRequest> requests;
};

// Taking an item from a record makes it complete within BeginItem: the two bytes are written,
// reported as progress and the item is finished, with nothing asked of the peer.
TEST_F(DataReceiverTest, AnItemInTheExtendedDataIsTakenFromThereWithoutARequest) {
  auto receiver = Make({{10, 0, 0, 2}});
  receiver->SetExtendedData({Record(0xFFFFFFFF, 3, "hi")});
  receiver->BeginItem(3, 3);
  EXPECT_EQ(sink->Items().at(3), "hi");
  EXPECT_EQ(sink->Finished(), (Finished{{3, 5}}));
  // Progress for the bytes taken, then the sink's item complete.
  ASSERT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kExtendedDataTaken, SinkRequest::kItemComplete}));
  EXPECT_EQ(requests[0].amount, 2u);
  EXPECT_FALSE(receiver->IsRunning());

  // Taken once: begun again, the item is asked for.
  requests.clear();
  // The first BeginItem used the record up, so the second has to ask, with the sink's key and the
  // item's index.
  receiver->BeginItem(3, 3);
  ASSERT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kRequestItem}));
  EXPECT_EQ(requests[0].valueA, 0xFFFFFFFFu);
  EXPECT_EQ(requests[0].valueB, 3u);
}

TEST_F(DataReceiverTest, OnlyARecordOfTheSinksKeyAndWithContentIsTaken) {
  auto receiver = Make({{5, 5, 5}});
  // The first record has the right index but another key, the second the right key but no content.
  // Neither may be used, so both items are asked for.
  receiver->SetExtendedData({Record(5, 0, "other"), Record(0xFFFFFFFF, 1, "")});
  receiver->BeginItem(0, 0);
  receiver->BeginItem(1, 1);
  EXPECT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kRequestItem, SinkRequest::kRequestItem}));
  EXPECT_TRUE(sink->Items().empty());

  // A second list replaces the first whole.
  requests.clear();
  receiver->SetExtendedData({Record(0xFFFFFFFF, 1, "one")});
  // The record for item 1 goes with the first list although the second has none for it, so that
  // item is asked for again.
  receiver->SetExtendedData({Record(0xFFFFFFFF, 2, "two")});
  receiver->BeginItem(1, 1);
  receiver->BeginItem(2, 2);
  EXPECT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kRequestItem, SinkRequest::kExtendedDataTaken,
                                                 SinkRequest::kItemComplete}));
  // The item counts as complete with the record's three bytes, although the sink was given a size
  // of 5.
  EXPECT_EQ(sink->Items().at(2), "two");
}

// Reading stops at the first bad record: "a" before it can still be taken, while "c" after it is
// dropped although it is sound itself.
TEST_F(DataReceiverTest, AnUnreadableRecordEndsTheListAndTheRecordsBeforeItStay) {
  // The first entry is too short for the three four-byte fields. The second has them, key
  // 0xFFFFFFFF, index 2 and length 5, but two bytes of content follow instead of five. Its size is
  // given as 14 because the literal contains zero bytes.
  const std::vector<oxhelper::ByteArrayTuple> bad = {
      oxhelper::MakeByteArrayTuple(std::string(11, '\0')),
      oxhelper::MakeByteArrayTuple(std::string("\xFF\xFF\xFF\xFF\x02\0\0\0\x05\0\0\0ab", 14)),
  };
  for (const auto& record : bad) {
    log.Clear();
    requests.clear();
    auto receiver = Make({{1, 1, 1}});
    receiver->SetExtendedData({Record(0xFFFFFFFF, 0, "a"), record, Record(0xFFFFFFFF, 2, "c")});
    EXPECT_TRUE(
        log.Contains(L"DataReceiver::SetExtendedData: couldn't deserialize extended data: not enough data "
                     L"available to parse ExtendedData",
                     70));
    receiver->BeginItem(0, 0);
    receiver->BeginItem(2, 2);
    EXPECT_EQ(sink->Items().at(0), "a");
    EXPECT_EQ(sink->Items().count(2), 0u);
    EXPECT_EQ(Kinds().back(), SinkRequest::kRequestItem);
  }
}

// A size of 0 alone does not complete an item. If the sink does not create it on selection, the
// peer is asked for it even though no bytes are due.
TEST_F(DataReceiverTest, AnEmptyItemCompletesAtOnceOnlyWhenTheSinkCreatesItOnSelection) {
  auto created = Make({{0}, true});
  created->BeginItem(0, 0);
  EXPECT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kItemComplete}));
  EXPECT_EQ(sink->Finished(), (Finished{{0, 5}}));

  requests.clear();
  auto selected = Make({{0}, false});
  selected->BeginItem(0, 0);
  EXPECT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kRequestItem}));
}

TEST_F(DataReceiverTest, WithoutAcknowledgementsTheDataIsStillWritten) {
  auto receiver = Make({{4}}, false);
  receiver->BeginItem(0, 0);
  // Drops the request made by BeginItem, so what follows shows just what the chunk and its
  // completion cause.
  requests.clear();
  receiver->WriteChunk(4, oxhelper::MakeByteArrayTuple("data"), false);
  receiver->SignalFileCompletion(5, false);
  EXPECT_EQ(sink->Items().at(0), "data");
  // The completion is the sole request: the written chunk adds none for an acknowledgement.
  EXPECT_EQ(Kinds(), (std::vector<std::uint32_t>{SinkRequest::kItemComplete}));
}

// If each item began the next from within its own BeginItem, 100000 items would nest as many calls
// and could exhaust the stack. The transfer has to return from one item before it begins the next.
TEST_F(DataReceiverTest, ALongRunOfItemsThatCompleteAtOnceAdvancesWithoutNesting) {
  // Every item empty: each completes within its own BeginItem, whose sink
  // asks for the next one.
  constexpr std::size_t kItems = 100000;
  MemoryDataSink::Options options;
  options.sizes.assign(kItems, 0);
  options.createOnSelect = true;
  options.fileByFile = false;
  auto memory = std::make_shared<MemoryDataSink>(options);
  int said = 0;
  TestIncomingTransfer::Setup setup;
  setup.options = std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
  // Nothing answers here; the commands are just counted.
  setup.send = [&said](oxhelper::BCommand&, const auto&) { ++said; };
  setup.sink = memory;
  auto transfer = std::make_shared<TestIncomingTransfer>(setup);
  transfer->Start();
  oxhelper::SetLogLevel(100);
  // This one call runs through the whole list, so the results can be checked as soon as it
  // returns.
  transfer->StartItem(0, 0);
  EXPECT_EQ(memory->Finished().size(), kItems);
  // Items count from 0, so the last is 99999; 5 is the state the sink is given for a completed
  // item.
  EXPECT_EQ(memory->Finished().back(), std::make_pair(static_cast<std::int32_t>(kItems - 1), 5));
  // Each item complete, then the close after the last.
  EXPECT_EQ(said, static_cast<int>(kItems + 1));
  EXPECT_EQ(transfer->hooks.Count("completed"), kItems);
  EXPECT_EQ(transfer->hooks.Count("closed"), 1u);
}

}  // namespace oxtest::datatransceiver::data_receiver_test
