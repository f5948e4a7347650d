/*
 * Drives a receiving transfer with hand-built peer commands and checks three sides of it: the
 * messages it sends back, what it tells its sink, and the events its hooks record. The fixture
 * builds a transfer around a memory sink and a send function that stores outgoing commands; a test
 * then starts an item and feeds in chunks or end messages. The transfer has to be started before
 * it takes chunks. Destroying it matters too, since an item still open is then reported to the
 * sink.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/IncomingTransfer.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ChunkCrossing.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/TestIncomingTransfer.h"

namespace oxtest::datatransceiver::incoming_transfer_test {

using oxhelper::BCommand;
using Events = std::vector<std::string>;
using Finished = std::vector<std::pair<std::int32_t, std::int32_t>>;

using Params = std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>;

// Builds a command from just the parameters given, so a test can leave out the id or send codes
// the receiver does not know.
std::shared_ptr<BCommand> PeerCommand(const Params& params) {
  auto command = std::make_shared<oxdatatransceiver::OXCmdDataTransceiverChunks>(4);
  for (const auto& [id, bytes] : params) command->AddParam(id, bytes.data(), bytes.size());
  return command;
}
// The number 7 as four bytes, lowest byte first; the transfer logs it as transmission 7.
const std::vector<std::uint8_t> kId7 = {7, 0, 0, 0};

// With size 0, parameter 4 is left out altogether and not sent empty. The parameters in more
// follow the fixed ones.
std::shared_ptr<BCommand> DataChunk(std::size_t size, Params more = {}) {
  Params params = {{2, kId7}, {11, {0}}};
  if (size != 0) params.push_back({4, std::vector<std::uint8_t>(size, 0x5A)});
  params.insert(params.end(), more.begin(), more.end());
  return PeerCommand(params);
}

class IncomingTransferTest : public testing::Test {
 protected:
  // Low enough to let through the lines of level 70 that the first test looks for.
  IncomingTransferTest() { oxhelper::SetLogLevel(50); }

  // Each call puts a new sink in the fixture, which keeps it alive after the transfer is gone so
  // that its records can still be read. sent and log are shared by the transfers of a test and are
  // not reset here.
  std::shared_ptr<TestIncomingTransfer> Make(MemoryDataSink::Options sinkOptions = {}, bool acknowledge = true) {
    sink = std::make_shared<MemoryDataSink>(std::move(sinkOptions));
    TestIncomingTransfer::Setup setup;
    setup.options = std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
    setup.control = std::make_shared<oxdatatransceiver::TransferControl>(
        2, oxdatatransceiver::DataTransceiverType::ClassicalFileTransfer, 3);
    setup.send = [this](BCommand& command, const auto&) {
      std::lock_guard lock(mutex);
      // Written out and parsed again, so the tests look at what the bytes carry and not at the
      // sender's command object.
      sent.push_back(*ParsedCommand(SerializedCommand(command)));
    };
    setup.sink = sink;
    setup.acknowledge = acknowledge;
    auto transfer = std::make_shared<TestIncomingTransfer>(setup);
    transfer->Start();
    return transfer;
  }
  std::vector<BCommand> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // The messages sent, each by what it says.
  Events Said() {
    // The order of the checks names a message that holds several of these parameters: 5 wins over
    // 3, and 3 over 6 and 7. A message with none of them is left out of the list.
    Events said;
    for (const BCommand& command : Sent()) {
      if (command.HasParam(5)) {
        said.push_back("ack");
      } else if (command.HasParam(3)) {
        said.push_back("request " + std::to_string(command.GetParamUInt(8).second) + " " +
                       std::to_string(command.GetParamUInt(3).second));
      } else if (command.HasParam(6)) {
        said.push_back("6=" + std::to_string(command.GetParamByte(6).second));
      } else if (command.HasParam(7)) {
        said.push_back("7=" + std::to_string(command.GetParamByte(7).second));
      }
    }
    return said;
  }
  bool Logged(const std::wstring& line, int level) const {
    for (const auto& [l, text] : log.Lines()) {
      if (l == level && text == line) return true;
    }
    return false;
  }

  LogCapture log;
  std::mutex mutex;
  std::vector<BCommand> sent;
  std::shared_ptr<MemoryDataSink> sink;
};

TEST_F(IncomingTransferTest, EveryChunkOfDataIsAcknowledgedOnArrivalAndTheEndCompletesTheItem) {
  auto transfer = Make({{240}});
  transfer->StartItem(0, 0);
  for (const std::size_t size : {100, 100, 40}) transfer->ProcessCommand(DataChunk(size));
  EXPECT_EQ(transfer->hooks.AcknowledgedBytes(), (std::vector<std::uint32_t>{100, 100, 40}));
  // The request for the item comes first, then one acknowledgement per chunk, so index 1 below
  // belongs to the first 100 bytes.
  ASSERT_EQ(Sent().size(), 4u);
  EXPECT_EQ(HexText(Sent()[1].Serialize()),
            "3f080204000000070000000304000000000000000501000000000804000000ffffffff640100000001650100000002f60400"
            "000005000000fe0100000004");

  // End code 1 from the sender becomes completion code 5 at the sink.
  transfer->ProcessCommand(PeerCommand({{2, kId7}, {6, {1}}}));
  EXPECT_TRUE(Logged(L"IncomingTransfer::SignalFileCompletion: Transmission: 7, completion code: 5 ", 70));
  EXPECT_TRUE(Logged(L"DataReceiver::SignalFileCompletion: 5. Acknowledged chunks: 3, Acknowledged bytes: 240", 70));
  // Nothing more to acknowledge: the sink's item complete goes out.
  EXPECT_EQ(Said(), (Events{"request 4294967295 0", "ack", "ack", "ack", "6=1"}));
  EXPECT_EQ(sink->Items().at(0).size(), 240u);
  EXPECT_EQ(sink->Finished(), (Finished{{0, 5}}));
  EXPECT_EQ(transfer->hooks.Events().back(), "completed");
  EXPECT_FALSE(transfer->IsActive());
}

TEST_F(IncomingTransferTest, AFirstChunkSmallerThanTheNextIsAcknowledgedForItsOwnSize) {
  auto transfer = Make({{101}});
  transfer->StartItem(0, 0);
  transfer->ProcessCommand(DataChunk(1));
  // Larger than the chunk before it, so its acknowledgement has to come from its own size; reusing
  // the first would give 1 and 1.
  transfer->ProcessCommand(DataChunk(100));
  transfer->ProcessCommand(PeerCommand({{2, kId7}, {6, {1}}}));
  EXPECT_EQ(transfer->hooks.AcknowledgedBytes(), (std::vector<std::uint32_t>{1, 100}));
  EXPECT_EQ(Said(), (Events{"request 4294967295 0", "ack", "ack", "6=1"}));
}

TEST_F(IncomingTransferTest, TheSendersMessagesAreReadByTheirParameters) {
  struct Case {
    const char* name;
    std::shared_ptr<BCommand> command;
    // What the sink was told, the messages sent after the item request, and
    // the line logged (300).
    Finished finished;
    Events said;
    const wchar_t* line;
  };
  // Codes 1, 2 and 3 in parameter 6 reach the sink as 5, 1 and 2, and the first two are answered
  // with the same code. An unknown code is logged and the sink is told nothing.
  const std::vector<Case> cases = {
      {"complete", PeerCommand({{2, kId7}, {6, {1}}}), {{0, 5}}, {"6=1"}, nullptr},
      {"refused", PeerCommand({{2, kId7}, {6, {2}}}), {{0, 1}}, {"6=2"}, nullptr},
      {"no data", PeerCommand({{2, kId7}, {6, {3}}}), {{0, 2}}, {}, nullptr},
      {"unknown end",
       PeerCommand({{2, kId7}, {6, {9}}}),
       {},
       {},
       L"ReceiveFromParticipant: Received malformed FileChunks.FinRequest packet"},
      {"sender closes", PeerCommand({{2, kId7}, {7, {3}}}), {}, {}, nullptr},
      {"unknown session end",
       PeerCommand({{2, kId7}, {7, {4}}}),
       {},
       {},
       L"ReceiveFromParticipant: Received malformed FinSession packet"},
      // A chunk without data: 6 is not looked at.
      {"chunk", PeerCommand({{2, kId7}, {11, {0}}, {6, {1}}}), {}, {}, nullptr},
      {"no id", PeerCommand({{6, {1}}}), {}, {}, L"ReceiveFromParticipant: Received Malformed FileStream request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log lives in the fixture, so lines from the case before would otherwise count for this
    // one.
    log.Clear();
    auto transfer = Make({{10}});
    transfer->StartItem(0, 0);
    {
      std::lock_guard lock(mutex);
      sent.clear();
    }
    transfer->ProcessCommand(c.command);
    // Checked while the transfer is alive, since destroying it would report an unfinished item to
    // the sink with code 2.
    EXPECT_EQ(sink->Finished(), c.finished);
    EXPECT_EQ(Said(), c.said);
    // Counting the errors as well as matching the text makes a second error line fail, and one in
    // a case that expects none.
    int errors = 0;
    for (const auto& [level, text] : log.Lines()) errors += level >= 300;
    EXPECT_EQ(errors, c.line ? 1 : 0);
    if (c.line) EXPECT_TRUE(Logged(c.line, 300));
  }
}

TEST_F(IncomingTransferTest, ARefusedChunkIsStillAcknowledgedAndTheSenderLearnsThatTheItemFailed) {
  auto transfer = Make({{10}});
  transfer->StartItem(0, 0);
  // Refusal starts after the item has begun, so it is the write of the chunk that fails. The
  // failure, 6=2, goes out before the acknowledgement, which still covers all 10 bytes.
  sink->RefuseWrites(true);
  transfer->ProcessCommand(DataChunk(10));
  EXPECT_EQ(Said(), (Events{"request 4294967295 0", "6=2", "ack"}));
  EXPECT_EQ(transfer->hooks.AcknowledgedBytes(), (std::vector<std::uint32_t>{10}));
}

TEST_F(IncomingTransferTest, ARestartMarkerRestartsTheItemBeforeItsDataIsWritten) {
  auto transfer = Make({{2}});
  transfer->StartItem(0, 0);
  transfer->ProcessCommand(DataChunk(2, {{10, {1}}}));
  // A marker of 0 restarts nothing and a chunk without data is not acknowledged, so this command
  // adds no event.
  transfer->ProcessCommand(DataChunk(0, {{10, {0}}}));
  EXPECT_EQ(transfer->hooks.Events(), (Events{"started", "restarted", "acknowledged 2"}));
}

TEST_F(IncomingTransferTest, AnAbortEndsAnActiveItemOnceAndFinishAndCloseAreSentAsTheyAre) {
  auto transfer = Make({{10}});
  transfer->StartItem(0, 0);
  transfer->Abort();
  EXPECT_EQ(sink->Finished(), (Finished{{0, 2}}));
  EXPECT_FALSE(transfer->IsActive());
  // The item has ended already, so this call sends no second 7=2.
  transfer->Abort();
  transfer->Finish();
  transfer->Close();
  EXPECT_EQ(Said(), (Events{"request 4294967295 0", "7=2", "7=1", "7=3"}));
  EXPECT_EQ(transfer->hooks.Events(), (Events{"started", "aborted", "closed", "closed"}));
}

TEST_F(IncomingTransferTest, DataFromExtendedDataIsProgressWithoutAMessage) {
  auto transfer = Make({{10, 2}});
  transfer->StartItem(0, 0);
  {
    std::lock_guard lock(mutex);
    sent.clear();
  }
  // The record of item 1 ("hi") comes with the first item's only chunk.
  const std::vector<std::uint8_t> list = {14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'};
  transfer->ProcessCommand(DataChunk(10, {{9, list}}));
  // The bytes of item 1 are at hand already, so starting it sends no request and brings no second
  // ack, while its 2 bytes still show up as progress.
  transfer->StartItem(1, 1);
  EXPECT_EQ(sink->Items().at(1), "hi");
  EXPECT_EQ(Said(), (Events{"ack", "6=1"}));
  EXPECT_EQ(transfer->hooks.AcknowledgedBytes(), (std::vector<std::uint32_t>{10, 2}));
}

TEST_F(IncomingTransferTest, ChunksBeforeStartAndWithoutOptionsAreDropped) {
  TestIncomingTransfer::Setup setup;
  setup.send = [this](BCommand& command, const auto&) { sent.push_back(command); };
  setup.sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{10}});
  setup.options = std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
  auto unstarted = std::make_shared<TestIncomingTransfer>(setup);
  // Affects the second transfer only; the first was built with options and is held back by the
  // missing Start alone.
  setup.options = nullptr;
  auto blind = std::make_shared<TestIncomingTransfer>(setup);
  blind->Start();
  blind->StartItem(0, 0);
  sent.clear();
  for (const auto& transfer : {unstarted, blind}) transfer->ProcessCommand(DataChunk(5));
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(unstarted->IsActive());
}

TEST_F(IncomingTransferTest, TheSinkHearsOnceOfEachItemsEndAndNothingBeforeTheFirstItem) {
  struct Case {
    const char* name;
    std::function<void(TestIncomingTransfer&)> run;
    Finished finished;
  };
  const std::vector<Case> cases = {
      {"no item", [](TestIncomingTransfer&) {}, {}},
      // Cut off by the end of the transfer: incomplete, whatever was begun.
      {"begun", [](TestIncomingTransfer& t) { t.StartItem(0, 0); }, {{0, 2}}},
      {"completed",
       [](TestIncomingTransfer& t) {
         t.StartItem(0, 0);
         t.ProcessCommand(PeerCommand({{2, kId7}, {6, {1}}}));
       },
       {{0, 5}}},
      // Ended quietly (cancelled with code 5): told at the end, as incomplete.
      {"cancelled",
       [](TestIncomingTransfer& t) {
         t.StartItem(0, 0);
         t.CancelItem(0);
       },
       {{0, 2}}},
      // An end of data after the item has ended changes nothing.
      {"ended twice",
       [](TestIncomingTransfer& t) {
         t.StartItem(0, 0);
         t.ProcessCommand(PeerCommand({{2, kId7}, {6, {3}}}));
         t.ProcessCommand(PeerCommand({{2, kId7}, {6, {1}}}));
       },
       {{0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transfer = Make({{10}});
    c.run(*transfer);
    // The fixture holds the sink but not the transfer, so this destroys the transfer, and an item
    // still open is then reported with code 2. An item that has already been reported must not be
    // reported again.
    transfer.reset();
    EXPECT_EQ(sink->Finished(), c.finished);
  }
}

}  // namespace oxtest::datatransceiver::incoming_transfer_test
