// The device's transfers against the partner's chunk peer, every command
// serialised and parsed on its way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ISendAheadTarget.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ChunkCrossing.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/datatransceiver/TestIncomingTransfer.h"
#include "tests/datatransceiver/TestOutgoingTransfer.h"
#include "tests/datatransceiver/files/ConfinedHome.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileBytes.h"

namespace oxtest::datatransceiver::chunk_transfer_test {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::TransferControl;
using peers::ChunkPeer;
using Bytes = std::vector<std::uint8_t>;

// Both chunk sizes met in these tests, 32255 bytes and 1 MiB, are compared against data built by
// Pattern, and sizes given as multiples of this constant stay well inside 32 bits: 20 MiB is
// 20971520.
constexpr std::uint32_t kMiB = 1024 * 1024;

// The multiplier alone would repeat every 256 bytes; the i / 7 term stretches that to 1792, and
// neither 32255 nor 1 MiB is a multiple of 1792. Two neighbouring chunks that changed places
// therefore show up when the data is compared. For example, byte 7 is 917 + 1 = 918, stored as
// 150.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A second transmission for the same TransferControl that ignores the send-ahead number it is
// given. While it is registered, the transfer under test is not alone, which is the case that has
// a window of 10.
class NoTarget : public oxdatatransceiver::ISendAheadTarget {
 public:
  void SetSendAheadPackages(std::uint32_t) override {}
};

std::shared_ptr<oxdatatransceiver::TransferParticipantOptions> Options() {
  return std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
}

// The device sending to the peer; at every read of its source, the chunks
// handed to the send function that no acknowledgement the transfer took has
// answered yet are compared with the window.
class Sending {
 public:
  // The send function and the read callback both keep this object's address, so it has to stay in
  // place while the transfer can still send or read. The tests end the transfer first, by the
  // peer's finish or by Abort.
  Sending(ChunkCrossing& crossing, std::string data, std::shared_ptr<TransferControl> control, std::uint32_t window)
      : source(std::make_shared<MemoryDataSource>(std::move(data))) {
    TestOutgoingTransfer::Setup setup;
    setup.options = Options();
    setup.control = std::move(control);
    setup.send = [send = crossing.DeviceSend(), this](oxhelper::BCommand& command, const auto& reply) {
      // Parameter 4 holds the chunk's bytes, so an empty chunk that ends the data is not counted.
      // The count goes up before the command is handed over, because the acknowledgement can
      // arrive on the device's command thread before send returns.
      if (command.GetParam(4).first != 0) ++m_chunks;
      send(command, reply);
    };
    setup.source = source;
    transfer = std::make_shared<TestOutgoingTransfer>(setup);
    source->OnRead([this, window](std::size_t) {
      // The acknowledgements are read before the chunks. A chunk is counted before it can be
      // acknowledged, so in this order the difference stays at zero or above; the other way round,
      // an acknowledgement arriving in between could wrap the unsigned result and look like an
      // overrun.
      const std::size_t honoured = transfer->acknowledgements.load();
      const std::size_t inFlight = m_chunks.load() - honoured;
      // The chunk being read is not in flight yet: with a window of 10, ten unanswered chunks are
      // allowed here and the one now read becomes the eleventh.
      if (inFlight > window) ++overruns;
      std::size_t most = mostInFlight.load();
      // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends as
      // soon as the stored value is at least this one.
      while (inFlight > most && !mostInFlight.compare_exchange_weak(most, inFlight)) {
      }
    });
    // The peer's acknowledgements find the transfer by this id, so it is added before a test
    // starts it. The cast names the direction under which the protocol takes it.
    crossing.protocol->Add(7, std::static_pointer_cast<oxdatatransceiver::IOutgoingTransfer>(transfer));
  }

  std::shared_ptr<MemoryDataSource> source;
  std::shared_ptr<TestOutgoingTransfer> transfer;
  std::atomic<int> overruns{0};
  // At a read, before the chunk read goes.
  std::atomic<std::size_t> mostInFlight{0};

 private:
  // Chunks with bytes handed to the send function so far; less the acknowledgements taken, this is
  // the number in flight.
  std::atomic<std::size_t> m_chunks{0};
};

// The device receiving from the peer into the sink: started, its first item
// begun (which asks the peer for it).
std::shared_ptr<TestIncomingTransfer> Receiving(
    ChunkCrossing& crossing, std::shared_ptr<oxdatatransceiver::IDataSink> sink,
    std::int32_t transferType = oxdatatransceiver::ITransfer::kTransferTypeData) {
  TestIncomingTransfer::Setup setup;
  setup.options = Options();
  setup.send = crossing.DeviceSend();
  setup.sink = std::move(sink);
  setup.transferType = transferType;
  auto transfer = std::make_shared<TestIncomingTransfer>(setup);
  // The peer's answers reach the transfer through the protocol alone, so it must be added before
  // StartItem asks for the item.
  crossing.protocol->Add(7, std::static_pointer_cast<oxdatatransceiver::IIncomingTransfer>(transfer));
  transfer->Start();
  transfer->StartItem(0, 0);
  return transfer;
}

class ChunkTransferTest : public ConfinedHome {
 protected:
  // At level 50 the lines of level 70 that a test below looks for are still logged.
  ChunkTransferTest() { oxhelper::SetLogLevel(50); }

  LogCapture log;
};

// The peer holds back as many acknowledgements as the window allows, so the sender has to fill the
// window before it gets an answer. Too small a window would stall until a wait gives up, and too
// large a one would be counted as an overrun.
TEST_F(ChunkTransferTest, TheDevicesDataReachesThePeerWithinTheWindowWhenThePeerHoldsItsAcknowledgements) {
  struct Case {
    std::uint32_t window;
    std::uint32_t chunk;
    std::size_t size;
  };
  // Window 0: 32255-byte chunks and a short last one; window 10 (a second
  // transmission): 1 MiB chunks, whole, so an empty chunk ends them.
  for (const Case c : {Case{0, 32255, 20 * 32255 + 7}, Case{10, kMiB, 20 * kMiB}}) {
    SCOPED_TRACE(c.window);
    ChunkPeer::Options options;
    options.ackDelay = c.window;
    ChunkCrossing crossing(options);
    // The last argument goes with the expected chunk size: 2 with 32255 bytes, 3 with 1 MiB.
    auto control = std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, c.window ? 3 : 2);
    auto first = std::make_shared<NoTarget>();
    // Registered before the sender is made, so that the transfer finds another transmission
    // present from its start.
    if (c.window) control->RegisterTransmission(1, first);
    const std::string data = Pattern(c.size);
    Sending sending(crossing, data, control, c.window);
    sending.transfer->Start();
    sending.transfer->StartItem(0, false, 0);

    ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemEnds().size() == 1; }));
    // The peer's view and the device's completion are reached on different threads, so both are
    // awaited before any count is compared.
    ASSERT_TRUE(Eventually([&] { return sending.transfer->hooks.Count("completed") == 1; }));
    EXPECT_EQ(crossing.peer.ReceivedData(), AsBytes(data));
    EXPECT_EQ(sending.overruns.load(), 0);
    // Equality shows that the window was used in full, not merely respected.
    EXPECT_EQ(sending.mostInFlight.load(), c.window);
    // Rounded up: 20 * 32255 + 7 bytes make 21 chunks, 20 MiB make 20. The empty chunk that ends
    // the second case is not among them, so it is expected to go unacknowledged.
    const std::size_t chunks = (c.size + c.chunk - 1) / c.chunk;
    EXPECT_EQ(crossing.peer.AcknowledgementsSent(), chunks);
    EXPECT_EQ(sending.transfer->hooks.AcknowledgedBytes().size(), chunks);
    const std::vector<std::uint32_t> sizes = crossing.peer.ReceivedChunkSizes();
    EXPECT_EQ(sizes.front(), c.chunk);
    // The remainder is 7 in the first case and 0 in the second, where the last chunk received is
    // the empty one.
    EXPECT_EQ(sizes.back(), c.size % c.chunk);

    // The peer finishes: the transfer leaves the protocol and answers in kind.
    crossing.peer.EndSession(1);
    ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.SessionEnds() == std::vector<std::uint8_t>{1}; }));
    // The peer has the answer already, but the device's thread may still be closing the transfer;
    // its state is read after both threads are idle.
    crossing.Settle();
    EXPECT_FALSE(sending.transfer->IsActive());
    EXPECT_EQ(sending.transfer->hooks.Events().back(), "closed");
    control->UnregisterTransmission(1, first);
  }
}

// Four acknowledgements arrive before any chunk was sent. Had the transfer taken them as answers,
// it could send four chunks too many later, so the data is longer than the window of 10 chunks.
TEST_F(ChunkTransferTest, AcknowledgementsAheadOfTheDataAreIgnoredAndTheWindowHolds) {
  ChunkPeer::Options options;
  options.ackDelay = 10;
  ChunkCrossing crossing(options);
  auto control = std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3);
  auto first = std::make_shared<NoTarget>();
  control->RegisterTransmission(1, first);
  const std::string data = Pattern(15 * kMiB + 1);
  Sending sending(crossing, data, control, 10);
  sending.transfer->Start();
  crossing.peer.AcknowledgeAhead(4);
  // The early acknowledgements must be handled before the item starts; otherwise they could meet
  // chunks in flight and pass as real answers.
  crossing.Settle();
  sending.transfer->StartItem(0, false, 0);

  ASSERT_TRUE(Eventually([&] { return sending.transfer->hooks.Count("completed") == 1; }));
  EXPECT_EQ(crossing.peer.ReceivedData(), AsBytes(data));
  EXPECT_EQ(sending.overruns.load(), 0);
  // 15 MiB and one byte make 15 full chunks and one of a single byte; the four early
  // acknowledgements add nothing to the 16.
  EXPECT_EQ(sending.transfer->hooks.AcknowledgedBytes().size(), 16u);
  int lines = 0;
  // The four ignored acknowledgements are expected in one line that gives their number, not in a
  // line apiece.
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"without a pending chunk") == std::wstring::npos) continue;
    ++lines;
    EXPECT_EQ(text, L"OutgoingTransfer[7]: 4 acknowledgements without a pending chunk ignored");
    EXPECT_EQ(level, 200);
  }
  EXPECT_EQ(lines, 1);
  // The peer sends no finish in this test, so the transfer is ended here, before its control loses
  // the other transmission and the Sending object goes.
  sending.transfer->Abort();
  control->UnregisterTransmission(1, first);
}

// The sizes are the sender's choice: the receiver has to write a first chunk of 1000 bytes and the
// larger ones after it, and acknowledge them one by one.
TEST_F(ChunkTransferTest, ThePeersDataReachesTheDevicesSinkInChunksOfItsChoosing) {
  ChunkPeer::Options options;
  options.firstChunkSize = 1000;
  options.window = 3;
  ChunkCrossing crossing(options);
  const std::string data = Pattern(10 * 32255 + 99);
  auto sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{data.size()}});
  auto transfer = Receiving(crossing, sink);

  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemRequests().size() == 1; }));
  // The pair is the sink's key, 0xFFFFFFFF, and the item's index, 0.
  EXPECT_EQ(crossing.peer.ItemRequests()[0], std::make_pair(0xFFFFFFFFu, 0u));
  ChunkPeer::Item item;
  item.data = AsBytes(data);
  item.restart = true;
  crossing.peer.SendItem(item);

  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemEnds() == std::vector<std::uint8_t>{1}; }));
  crossing.Settle();
  EXPECT_EQ(sink->Items().at(0), data);
  // Three unanswered chunks let a fourth go, so the peer counts one more than its window. Sending
  // counts before the chunk goes and therefore has no such extra one.
  EXPECT_EQ(crossing.peer.MostInFlight(), 4u);
  // 1000 bytes, then 32255 each.
  const std::size_t chunks = 1 + (data.size() - 1000 + 32254) / 32255;
  // Of 322649 bytes, 1000 go first; the remaining 321649 make nine chunks of 32255 and one of
  // 31354, so 11 in all.
  EXPECT_EQ(crossing.peer.AcknowledgementsReceived(), chunks);
  const std::vector<std::uint32_t> acknowledged = transfer->hooks.AcknowledgedBytes();
  ASSERT_EQ(acknowledged.size(), chunks);
  EXPECT_EQ(acknowledged.front(), 1000u);
  EXPECT_EQ(acknowledged[1], 32255u);
  EXPECT_EQ(transfer->hooks.Events()[1], "restarted");
  EXPECT_EQ(transfer->hooks.Events().back(), "completed");
  EXPECT_EQ(crossing.Unparsed(), 0);
}

// The peer answers the request for item 0 and sends items 1 and 2 along as records. The sink moves
// on by itself, and the receiver has to serve both from the records without asking the peer again.
TEST_F(ChunkTransferTest, ItemsInTheExtendedDataAreTakenWithoutAnItemRequest) {
  ChunkCrossing crossing(ChunkPeer::Options{});
  MemoryDataSink::Options sinkOptions;
  sinkOptions.sizes = {5, 2, 3};
  sinkOptions.createOnSelect = true;
  sinkOptions.fileByFile = false;
  auto sink = std::make_shared<MemoryDataSink>(sinkOptions);
  auto transfer = Receiving(crossing, sink);
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemRequests().size() == 1; }));

  ChunkPeer::Item item;
  item.data = AsBytes("hello");
  item.extendedData = {ChunkPeer::WriteRecord({0xFFFFFFFF, 1, AsBytes("hi")}),
                       ChunkPeer::WriteRecord({0xFFFFFFFF, 2, AsBytes("abc")})};
  crossing.peer.SendItem(item);

  // Each item complete, then the close of the whole transfer.
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.SessionEnds().size() == 1; }));
  crossing.Settle();
  EXPECT_EQ(crossing.peer.ItemEnds(), (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(crossing.peer.SessionEnds(), (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(crossing.peer.ItemRequests().size(), 1u);
  EXPECT_EQ(sink->Items(), (std::map<std::int32_t, std::string>{{0, "hello"}, {1, "hi"}, {2, "abc"}}));
  EXPECT_EQ(transfer->hooks.AcknowledgedBytes(), (std::vector<std::uint32_t>{5, 2, 3}));
  // Only "hello" crossed as a chunk and is acknowledged to the peer. The hook above also reports
  // the 2 and 3 bytes taken from the records, as progress.
  EXPECT_EQ(crossing.peer.AcknowledgementsReceived(), 1u);
}

// The first file is completed, the second stops at 40 of its 100 bytes when the peer finishes. The
// complete file has to stay and the partial one has to be gone.
TEST_F(ChunkTransferTest, ThePeersFinishInTheMiddleOfAnItemLeavesNoFragmentAndKeepsWhatWasComplete) {
  const std::filesystem::path folder = documents_ / "in";
  std::filesystem::create_directories(folder);
  auto a = oxdatatransceiver::MakeFile("a.bin");
  a->SetSize(4);
  auto b = oxdatatransceiver::MakeFile("b.bin");
  b->SetSize(100);
  auto groups = std::make_shared<oxdatatransceiver::FileGroups>(
      std::make_shared<oxdatatransceiver::FileGroup>(folder.string(), std::vector{a, b}));
  auto sink = std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(groups, true, false, true, documents_);

  ChunkCrossing crossing(ChunkPeer::Options{});
  // Only the protocol holds the transfer.
  Receiving(crossing, sink, oxdatatransceiver::ITransfer::kTransferTypeFiles);
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemRequests().size() == 1; }));
  ChunkPeer::Item first;
  first.data = AsBytes("done");
  crossing.peer.SendItem(first);
  // The receiver goes on to b.bin by itself and asks for it.
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemRequests().size() == 2; }));
  ChunkPeer::Item second;
  second.data = AsBytes(std::string(40, 'b'));
  // Without an end the item stays open after its bytes, which is the state the finish has to meet.
  second.end.reset();
  crossing.peer.SendItem(second);
  // The second acknowledgement shows that the device has taken the 40 bytes, so the finish cannot
  // overtake them.
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.AcknowledgementsReceived() == 2; }));
  crossing.peer.EndSession(1);
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.SessionEnds() == std::vector<std::uint8_t>{1}; }));
  crossing.Settle();

  EXPECT_FALSE(crossing.protocol->IsIncomingFileTransfer(7));
  EXPECT_EQ(FileBytes(folder / "a.bin"), "done");
  EXPECT_FALSE(std::filesystem::exists(folder / "b.bin"));
}

// One message after another carries a single bad part. Each is expected to be logged and dropped
// without closing the transfer or losing the good data sent with it.
TEST_F(ChunkTransferTest, ThePeersMalformedMessagesAreLoggedAndTheTransferGoesOn) {
  ChunkCrossing crossing(ChunkPeer::Options{});
  auto sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{3}});
  auto transfer = Receiving(crossing, sink);
  ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemRequests().size() == 1; }));

  ChunkPeer::Item item;
  item.data = AsBytes("abc");
  // Eleven bytes are one short of a record's three four-byte fields: key, index and content
  // length.
  item.extendedData = {Bytes(11, 0)};
  // 9 is no end the receiver accepts, so the item's bytes are written but the end is refused; the
  // same goes for the 4 given to EndSession below.
  item.end = 9;
  crossing.peer.SendItem(item);
  crossing.peer.EndSession(4);
  crossing.Settle();
  EXPECT_TRUE(
      log.Contains(L"DataReceiver::SetExtendedData: couldn't deserialize extended data: not enough data "
                   L"available to parse ExtendedData",
                   70));
  EXPECT_TRUE(log.Contains(L"ReceiveFromParticipant: Received malformed FileChunks.FinRequest packet", 300));
  EXPECT_TRUE(log.Contains(L"ReceiveFromParticipant: Received malformed FinSession packet", 300));
  EXPECT_TRUE(transfer->IsActive());

  // Without parameter 2 nothing reaches the transfer.
  ChunkPeer::Options anonymous;
  anonymous.omitTransferId = true;
  ChunkCrossing nameless(anonymous);
  // The same transfer is put under id 7 in a second protocol, so a message delivered in spite of
  // its lacking id would reach it. What it sends still goes to the first crossing.
  nameless.protocol->Add(7, std::static_pointer_cast<oxdatatransceiver::IIncomingTransfer>(transfer));
  nameless.peer.EndItem(1);
  nameless.Settle();
  EXPECT_TRUE(log.Contains(L"TransferProtocol: Received Malformed DataStream request", 300));
  EXPECT_TRUE(transfer->IsActive());
  // The chunk that came with the unreadable record and the bad end was still written.
  EXPECT_EQ(sink->Items().at(0), "abc");
}

}  // namespace oxtest::datatransceiver::chunk_transfer_test
