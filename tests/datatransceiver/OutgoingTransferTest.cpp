/*
 * Drives an outgoing transfer by hand and checks three things: the commands it puts on the wire,
 * the streams it closes and the events it reports through its hooks. A test feeds source requests
 * in directly, or starts a real source, then plays the peer by passing commands to ProcessCommand.
 * The fixture's callbacks record sends and closes in one shared, locked log, so their relative
 * order can be compared. Two rules run through the tests: completion and closing wait for the
 * pending acknowledgements, and the transfer's own stream is closed at most once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/OutgoingTransfer.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ChunkCrossing.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/datatransceiver/TestOutgoingTransfer.h"
#include "tests/support/Eventually.h"

namespace oxtest::datatransceiver::outgoing_transfer_test {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::SourceRequest;
using oxdatatransceiver::TransferControl;
using oxhelper::BCommand;
using Events = std::vector<std::string>;

// What the transfer sent and closed, in order.
class Wire {
 public:
  // Keeps a copy, so a test can look at the command after the callback has returned. The lock
  // matters when a source is running, because then the sends do not come from the test's thread.
  void Sent(const BCommand& command) {
    std::lock_guard lock(m_mutex);
    m_sent.push_back(command);
    m_order.push_back("sent");
  }
  // Goes into the same list as the sends, which is what lets a test prove that a stream closed
  // after the last command and not before it.
  void Closed(std::uint32_t stream, bool flag) {
    std::lock_guard lock(m_mutex);
    m_order.push_back("close " + std::to_string(stream) + (flag ? " true" : " false"));
  }
  std::vector<BCommand> Commands() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  std::vector<std::string> Order() const {
    std::lock_guard lock(m_mutex);
    return m_order;
  }
  // Empties both lists together, so that a later count or order starts from zero again.
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_sent.clear();
    m_order.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<BCommand> m_sent;
  std::vector<std::string> m_order;
};

// Builds a command from raw parameter ids and bytes, so a test can leave out or misshape whatever
// it likes. The caller supplies multi-byte values already in little-endian order.
std::shared_ptr<BCommand> PeerCommand(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& params) {
  auto command = std::make_shared<oxdatatransceiver::OXCmdDataTransceiverChunks>(4);
  for (const auto& [id, bytes] : params) command->AddParam(id, bytes.data(), bytes.size());
  return command;
}
// The number 7 as four little-endian bytes. It has to equal the transfer's own id, the one its log
// lines show as OutgoingTransfer[7].
const std::vector<std::uint8_t> kId7 = {7, 0, 0, 0};
const std::vector<std::uint8_t> kZero4 = {0, 0, 0, 0};

// An acknowledgement names no particular chunk: the same message serves for each, and the transfer
// matches it to the oldest chunk still pending. Parameter 5 sets it apart from the receiver's item
// request, which carries 3 and 8 without it.
std::shared_ptr<BCommand> Acknowledgement() {
  return PeerCommand({{2, kId7}, {3, kZero4}, {5, {0}}, {8, {0xFF, 0xFF, 0xFF, 0xFF}}});
}

class OutgoingTransferTest : public testing::Test {
 protected:
  // The log checks below name levels from 70 to 300, all above this threshold.
  OutgoingTransferTest() { oxhelper::SetLogLevel(50); }

  // Without a source the test pushes chunks itself and all runs on its own thread; with one, Start
  // and StartItem set the reading going. Without options the transfer does not act on the peer's
  // messages.
  std::shared_ptr<TestOutgoingTransfer> Make(std::shared_ptr<MemoryDataSource> source = nullptr,
                                             bool withOptions = true) {
    TestOutgoingTransfer::Setup setup;
    if (withOptions) setup.options = std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
    setup.control = std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 2);
    setup.send = [this](BCommand& command, const auto&) {
      // Across the wire: what the peer reads.
      wire.Sent(*ParsedCommand(SerializedCommand(command)));
    };
    // Both callbacks capture the fixture, and destroying a transfer can still close its stream, so
    // a transfer must be gone before the fixture is.
    setup.closeStream = [this](std::uint32_t stream, bool flag) { wire.Closed(stream, flag); };
    setup.source = std::move(source);
    return std::make_shared<TestOutgoingTransfer>(setup);
  }
  // Takes the source's place: the bytes go straight into the transfer as one chunk request, and an
  // empty string makes a chunk without data.
  static void Chunk(TestOutgoingTransfer& transfer, const std::string& bytes) {
    SourceRequest chunk;
    chunk.kind = SourceRequest::kChunk;
    chunk.data = oxhelper::MakeByteArrayTuple(bytes);
    transfer.HandleSourceRequest(chunk);
  }
  static void Request(TestOutgoingTransfer& transfer, std::uint32_t kind) {
    SourceRequest request;
    request.kind = kind;
    transfer.HandleSourceRequest(request);
  }

  LogCapture log;
  // Shared by all transfers that a test makes with Make, so entries pile up across them. Tests
  // therefore look at the last command or clear it between cases.
  Wire wire;
};

TEST_F(OutgoingTransferTest, ARestartedFirstChunkGoesOutWithItsMarkerOnTheOwnStreamAndAnEmptyOneCarriesNoData) {
  auto transfer = Make();
  transfer->RestartNextChunk();
  Chunk(*transfer, "abc");
  ASSERT_EQ(wire.Commands().size(), 1u);
  // Pins the whole serialized form, so a parameter added, dropped or moved fails here.
  EXPECT_EQ(HexText(wire.Commands()[0].Serialize()),
            "3f0802040000000700000004030000006162630a01000000010b01000000"
            "00640100000001650100000002f60400000009000000fe0100000004");
  EXPECT_EQ(transfer->hooks.Events(), (Events{"restarted"}));

  Chunk(*transfer, "");
  const BCommand empty = wire.Commands()[1];
  EXPECT_TRUE(empty.HasParam(11));
  EXPECT_FALSE(empty.HasParam(4));
  EXPECT_FALSE(empty.HasParam(10));
  // Only "abc" waits for its acknowledgement.
  transfer->ProcessCommand(Acknowledgement());
  // Finds nothing pending, as the empty chunk was not queued for acknowledgement. Had it been, the
  // list below would hold a second entry after the 3.
  transfer->ProcessCommand(Acknowledgement());
  EXPECT_EQ(transfer->hooks.AcknowledgedBytes(), (std::vector<std::uint32_t>{3}));
}

TEST_F(OutgoingTransferTest, TheEndOfDataCompletesWithTheLastPendingAcknowledgement) {
  auto transfer = Make();
  for (const char* bytes : {"a", "bb", "ccc"}) Chunk(*transfer, bytes);
  Request(*transfer, SourceRequest::kEndOfData);
  // Parameter 6 with value 1 announces the end at once, although three chunks are still
  // unacknowledged; only the report of completion waits.
  EXPECT_EQ(wire.Commands().back().GetParamByte(6).second, 1);
  transfer->ProcessCommand(Acknowledgement());
  transfer->ProcessCommand(Acknowledgement());
  EXPECT_EQ(transfer->hooks.Count("completed"), 0u);
  transfer->ProcessCommand(Acknowledgement());
  // The sizes 1, 2 and 3 come back in sending order, which shows that acknowledgements release the
  // oldest chunk first.
  EXPECT_EQ(transfer->hooks.Events(), (Events{"acknowledged 1", "acknowledged 2", "acknowledged 3", "completed"}));

  // Nothing pending: at once. A chunk after the end was announced: not
  // before its own acknowledgement, and only once more data ends.
  auto second = Make();
  Request(*second, SourceRequest::kEndOfData);
  EXPECT_EQ(second->hooks.Events(), (Events{"completed"}));
  auto third = Make();
  Chunk(*third, "d");
  Request(*third, SourceRequest::kEndOfData);
  Chunk(*third, "e");
  third->ProcessCommand(Acknowledgement());
  third->ProcessCommand(Acknowledgement());
  // Both chunks are acknowledged by now, so nothing is pending, and still there is no completion:
  // sending "e" took back the end announced after "d".
  EXPECT_EQ(third->hooks.Count("completed"), 0u);
}

// With nothing pending the item is reported completed before its end goes
// out: the partner's request for the next item, which that end may bring at
// once, must not start the next item before this one's completion.
TEST_F(OutgoingTransferTest, AnEndWithNothingPendingIsReportedCompletedBeforeItGoesOut) {
  TestOutgoingTransfer::Setup setup;
  setup.options = std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
  setup.control = std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 2);
  // The callback needs the transfer that is built from this same setup, so the variable comes
  // first and is captured by reference. It must be assigned before anything is sent.
  std::shared_ptr<TestOutgoingTransfer> transfer;
  std::vector<std::size_t> completedWhenSent;
  setup.send = [&transfer, &completedWhenSent](BCommand&, const auto&) {
    completedWhenSent.push_back(transfer->hooks.Count("completed"));
  };
  transfer = std::make_shared<TestOutgoingTransfer>(setup);
  Request(*transfer, SourceRequest::kEndOfData);
  // One entry means one send, and its value 1 means the completion was already reported by then.
  // The reverse order would give 0.
  EXPECT_EQ(completedWhenSent, std::vector<std::size_t>{1});
}

TEST_F(OutgoingTransferTest, FinishAndCloseWaitForThePendingAcknowledgementsBeforeTheyReportClosed) {
  for (const std::uint32_t kind : {SourceRequest::kFinish, SourceRequest::kClose}) {
    SCOPED_TRACE(kind);
    auto transfer = Make();
    Chunk(*transfer, "ab");
    Request(*transfer, kind);
    const BCommand sent = wire.Commands().back();
    // A finish reaches the peer as parameter 7. After a close the newest command has neither 6 nor
    // 7.
    EXPECT_EQ(sent.HasParam(7), kind == SourceRequest::kFinish);
    EXPECT_FALSE(sent.HasParam(6));
    EXPECT_EQ(transfer->hooks.Count("closed"), 0u);
    transfer->ProcessCommand(Acknowledgement());
    EXPECT_EQ(transfer->hooks.Events(), (Events{"acknowledged 2", "closed"}));
  }
}

TEST_F(OutgoingTransferTest, AnAbortGoesOutOnTheDefaultStreamThenTheOwnStreamClosesThenItIsReported) {
  auto transfer = Make(std::make_shared<MemoryDataSource>(std::string(3 * 32255, 'q')));
  transfer->Start();
  transfer->StartItem(0, false, 0);
  // The chunk is sent from the transmitter's thread, hence the wait. With no acknowledgement
  // given, a single chunk goes out and the rest of the data keeps the transfer active until the
  // abort.
  ASSERT_TRUE(Eventually([&] { return wire.Commands().size() == 1; }));
  EXPECT_TRUE(transfer->IsActive());
  // Value 2 in parameter 7 is the peer's abort; the transfer answers with the same value.
  transfer->ProcessCommand(PeerCommand({{2, kId7}, {7, {2}}}));

  const BCommand abort = wire.Commands().back();
  EXPECT_EQ(abort.GetParamByte(7).second, 2);
  EXPECT_EQ(abort.GetStreamId(), 5);
  EXPECT_EQ(wire.Order(), (Events{"sent", "sent", "close 9 true"}));
  EXPECT_TRUE(log.Contains(L"OutgoingTransfer::CloseDataStream: Close data stream 9", 100));
  EXPECT_EQ(transfer->hooks.Events().back(), "aborted");
  EXPECT_FALSE(transfer->IsActive());

  // The stream is closed once; aborting the stopped transfer sends nothing more.
  transfer->Abort();
  // Destruction closes a stream that is still open, so an unchanged count of 3 shows that the
  // transfer remembers having closed it.
  transfer.reset();
  EXPECT_EQ(wire.Order().size(), 3u);
}

TEST_F(OutgoingTransferTest, APeersEndBeforeStartIsAnsweredWithNoData) {
  for (const std::uint8_t end : {1, 2}) {
    log.Clear();
    auto transfer = Make();
    // Before Start there is nothing to finish or abort, so both end values draw the same reply:
    // parameter 6 with value 3, on the own stream 9.
    transfer->ProcessCommand(PeerCommand({{2, kId7}, {7, {end}}}));
    EXPECT_TRUE(log.Contains(L"SendToParticipant::SenderSignalNoData: Snapshot: 7", 70));
    EXPECT_EQ(wire.Commands().back().GetParamByte(6).second, 3);
    EXPECT_EQ(wire.Commands().back().GetStreamId(), 9);
  }
}

TEST_F(OutgoingTransferTest, PeerMessagesOfAnotherShapeAreLoggedOrIgnoredAndChangeNothing) {
  // A null line marks a message that is to be ignored; the test then checks no log text for it.
  struct Case {
    std::shared_ptr<BCommand> command;
    const wchar_t* line;
  };
  const std::vector<Case> cases = {
      {PeerCommand({{2, kId7}, {7, {4}}}),
       L"DataTransmissionSource: Received possibly malformed FileChunks.FinSession packet, maybe access denied, error "
       L"or undefined"},
      {PeerCommand({{3, kZero4}, {5, {0}}}), L"DataTransmissionSource: Received Malformed FileStream request"},
      // The receiver's item request (3 and 8, no 5): not a transfer's business.
      {PeerCommand({{2, kId7}, {3, kZero4}, {8, kZero4}}), nullptr},
      {PeerCommand({{2, kId7}, {6, {1}}}), nullptr},
  };
  for (const Case& c : cases) {
    log.Clear();
    auto transfer = Make();
    // Gives each case a pending chunk, so a message wrongly taken for an acknowledgement or an end
    // would show up in the events or on the wire.
    Chunk(*transfer, "x");
    transfer->ProcessCommand(c.command);
    if (c.line) EXPECT_TRUE(log.Contains(c.line, 300)) << oxhelper::WStringToString(c.line);
    EXPECT_EQ(wire.Commands().size(), 1u);
    wire.Clear();
    // The chunk still waits for its acknowledgement.
    transfer->ProcessCommand(Acknowledgement());
    EXPECT_EQ(transfer->hooks.Events(), (Events{"acknowledged 1"}));
  }
  // Without participant options nothing is read.
  auto blind = Make(nullptr, false);
  // The same message draws a no-data reply from a transfer that has options, so an empty wire
  // shows it was not acted on.
  blind->ProcessCommand(PeerCommand({{2, kId7}, {7, {1}}}));
  EXPECT_TRUE(wire.Commands().empty());
}

TEST_F(OutgoingTransferTest, AcknowledgementsWithoutAPendingChunkAreIgnoredAndCountedInOneLine) {
  auto transfer = Make();
  // The first stray acknowledgement. The next one matches the ten bytes and the third is stray
  // again, which makes the 2 in the expected line.
  transfer->ProcessCommand(Acknowledgement());
  Chunk(*transfer, "0123456789");
  transfer->ProcessCommand(Acknowledgement());
  transfer->ProcessCommand(Acknowledgement());
  EXPECT_EQ(transfer->hooks.Events(), (Events{"acknowledged 10"}));
  EXPECT_FALSE(log.Contains(L"acknowledgements without a pending chunk"));
  Request(*transfer, SourceRequest::kFinish);
  EXPECT_EQ(transfer->hooks.Events(), (Events{"acknowledged 10", "closed"}));
  const std::wstring line = L"OutgoingTransfer[7]: 2 acknowledgements without a pending chunk ignored";
  EXPECT_TRUE(log.Contains(line, 200));
  transfer.reset();
  int lines = 0;
  // Adds one for each matching line. The destructor reports strays too, so a total of 1 shows that
  // those already reported at the finish are not logged again.
  for (const auto& [level, text] : log.Lines()) lines += text.find(L"without a pending chunk") != std::wstring::npos;
  EXPECT_EQ(lines, 1);

  // Counted up to the transfer's destruction when it never ends otherwise.
  log.Clear();
  auto dropped = Make();
  dropped->ProcessCommand(Acknowledgement());
  dropped.reset();
  EXPECT_TRUE(log.Contains(L"OutgoingTransfer[7]: 1 acknowledgements without a pending chunk ignored", 200));
}

TEST_F(OutgoingTransferTest, OnlyAnOwnStreamOtherThanTheDefaultIsClosedAndOnlyOnce) {
  struct Case {
    std::uint32_t own;
    bool closed;
  };
  for (const Case c : {Case{9, true}, Case{5, false}, Case{0, false}}) {
    SCOPED_TRACE(c.own);
    // Declared before the transfer so that it outlives it, since the destructor may call back into
    // it.
    Wire closes;
    TestOutgoingTransfer::Setup setup;
    setup.options = std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
    setup.send = [](BCommand&, const auto&) {};
    setup.ownStream = c.own;
    setup.closeStream = [&closes](std::uint32_t stream, bool flag) { closes.Closed(stream, flag); };
    auto transfer = std::make_shared<TestOutgoingTransfer>(setup);
    transfer->CloseDataStream(false);
    // The first call decides: stream 9 is recorded with false, and neither this call nor the
    // destruction adds another close.
    transfer->CloseDataStream(true);
    transfer.reset();
    EXPECT_EQ(closes.Order(), c.closed ? Events{"close 9 false"} : Events{});
  }
  // The destruction closes an open stream as an abort would.
  Wire closes;
  TestOutgoingTransfer::Setup setup;
  setup.closeStream = [&closes](std::uint32_t stream, bool flag) { closes.Closed(stream, flag); };
  // Destroys the transfer at once, with no explicit close before. The setup leaves the own stream
  // at its default, 9.
  std::make_shared<TestOutgoingTransfer>(setup).reset();
  EXPECT_EQ(closes.Order(), (Events{"close 9 true"}));
}

}  // namespace oxtest::datatransceiver::outgoing_transfer_test
