// The sending half of a data stream: its packets are read back by the scripted
// partner's own codec and by the device's receiving half.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Edition.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/DataStreamOut.h"
#include "network/streams/StreamManagerIncoming.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::streamstest::data_stream_out_test {
namespace {

namespace codec = oxtest::peers::streamcodec;
using codec::Bytes;
using oxnetwork::DataStreamOut;
using Result = DataStreamOut::GetOutgoingPacketResult;

// The bytes 0, 1, 2 and so on. Sender, decoder and receiver must all use this one key, and the
// exact bytes expected of the first test depend on it.
codec::KeyBlock TestKey() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}
std::vector<std::uint8_t> KeyVector() {
  const codec::KeyBlock key = TestKey();
  return {key.begin(), key.end()};
}

// Changing the defaults changes the serialized bytes, and with them the literal packet in the
// first test.
std::shared_ptr<oxhelper::BCommand> Hello(const std::wstring& text = L"hi", std::uint8_t type = 6) {
  auto command = std::make_shared<oxhelper::BCommand>(type);
  command->SetCommandClass(4);
  command->AddParamString(0, text);
  return command;
}

// Text that deflate cannot shrink much, so that it still takes several packets.
std::wstring NoisyText(std::size_t length) {
  std::wstring text;
  // The fixed seed makes the text a pure function of its length, so a test can call this again to
  // get the expected value. The characters run from 0x4E00 to 0x55CF, so their high byte is never
  // zero; the digit parser further down stops on that.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<wchar_t>(0x4E00 + (state >> 16) % 2000));
  }
  return text;
}

Bytes BodyOf(const oxhelper::CCommand& packet) { return {packet.GetData(), packet.GetData() + packet.GetLength()}; }

struct Header {
  std::uint16_t flags;
  std::uint32_t number;
};
// Needs no key: the header travels in clear, so reading it leaves a decoder's running state alone.
Header HeaderOf(const oxhelper::CCommand& packet) {
  const auto read = codec::ReadPacket(packet.GetCommandType(), BodyOf(packet));
  return {read->header.flags, read->header.number};
}

class DataStreamOutTest : public ::testing::Test {
 protected:
  // The id 5 has to match the one that Receiver registers, or the receiving half could not place
  // the packets.
  std::shared_ptr<DataStreamOut> Stream(std::uint32_t compression = 1, bool flag103 = false, bool doubleLayered = false) {
    auto stream = std::make_shared<DataStreamOut>(world.io, KeyVector(), compression, false, flag103, 2, doubleLayered);
    stream->m_streamId = 5;
    return stream;
  }
  // Drains the queue until GetNextPacket reports nothing left. The one Result is moved out and
  // filled again on each round.
  static std::vector<Result> Take(DataStreamOut& stream) {
    std::vector<Result> packets;
    Result result;
    while (stream.GetNextPacket(result)) packets.push_back(std::move(result));
    return packets;
  }
  // The device's receiving half with stream 5 registered and subscribed.
  std::shared_ptr<oxnetwork::StreamManagerIncoming> Receiver(std::int32_t compression, bool doubleLayered = false) {
    // The callback writes into the fixture's vectors, so the fixture must outlive the receiver it
    // returns.
    auto incoming = oxnetwork::StreamManagerIncoming::Create(
        session, world.io, [this](oxhelper::BCommand& command) {
          delivered.push_back(command);
          attachedCommands.push_back(command.GetAttachedCommand());  // a copy of the command leaves it out
        });
    oxhelper::BCommand registration(1);
    // The registration is built as a command and read back by ReadRegistration. Parameter 3
    // carries the stream id, 105 the compression and 112 the double layering; the last two must
    // agree with the sending stream.
    registration.SetCommandClass(6);
    source.WriteParam(registration, 1);
    registration.AddParamUInt(3, 5);
    registration.AddParamInt(105, compression);
    registration.AddParamBool(112, doubleLayered);
    incoming->StreamRegistered(*oxnetwork::StreamManagerIncoming::ReadRegistration(registration), KeyVector());
    incoming->StreamSubscribed(5, true);
    return incoming;
  }
  // Posts the whole batch in the given order and then pumps the world, so a test can look at the
  // delivered commands straight after.
  void Feed(oxnetwork::StreamManagerIncoming& incoming, const std::vector<Result>& packets) {
    for (const Result& packet : packets) incoming.PostIncomingStreamCommand(packet.command);
    world.Pump();
  }

  LogCapture log;
  StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  const oxhelper::ParticipantIdentifier source = oxhelper::ParticipantIdentifier::FromClientAndSession(424242, 3);
  std::vector<oxhelper::BCommand> delivered;
  // Entry i belongs to delivered[i] while both are filled together. A test that clears only
  // delivered must not rely on that pairing.
  std::vector<std::shared_ptr<oxhelper::BCommand>> attachedCommands;
};

TEST_F(DataStreamOutTest, AShortCommandIsOneEncipheredPacketThatTheReceiverDelivers) {
  auto stream = Stream();
  stream->QueueCommand(Hello(), 1400);
  std::vector<Result> packets = Take(*stream);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].command.GetCommandType(), 107);
  EXPECT_EQ(packets[0].command.GetFlags(), 3);
  EXPECT_EQ(packets[0].size, 31u);
  // The first 12 bytes are the header in little-endian order: 0x000C, flags 0x0081, packet number
  // 1 and stream id 5. The other 19 are the enciphered command, which makes 31. Literal bytes
  // catch a change that both ends of a round trip would make together.
  const Bytes expected = {0x0C, 0x00, 0x81, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x58, 0x9D, 0xFC, 0x05,
                          0x3C, 0x2C, 0x8E, 0x7C, 0x4B, 0x4E, 0x9B, 0x25, 0x36, 0xC3, 0xF2, 0xFF, 0xE4, 0x1B, 0x7F};
  EXPECT_EQ(BodyOf(packets[0].command), expected);

  codec::StreamDecoder decoder(TestKey(), 1);
  auto decoded = decoder.Decode(107, BodyOf(packets[0].command));
  ASSERT_TRUE(decoded && decoded->size() == 1);
  EXPECT_EQ((*decoded)[0].type, 6);
  EXPECT_EQ((*decoded)[0].Class(), 4);

  auto incoming = Receiver(1);
  Feed(*incoming, packets);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].GetParamString(0).second, L"hi");
  // The queued command named neither a source nor a stream; the receiver adds both from the
  // registration.
  EXPECT_EQ(delivered[0].GetSourceParticipant(), source);
  EXPECT_EQ(delivered[0].GetStreamId(), 5);
}

TEST_F(DataStreamOutTest, ALargeCommandBecomesConsecutivePacketsMarkedFirstAndLast) {
  for (std::uint32_t compression : {1u, 2u}) {
    SCOPED_TRACE(compression);
    // The loop runs once per compression on the same fixture, and the counts below are per run.
    delivered.clear();
    auto stream = Stream(compression);
    // 2000 characters take about 4000 bytes in UTF-16. Uncompressed, at 200 bytes a packet less 12
    // of header, that is at least 22 packets.
    auto big = Hello(NoisyText(2000));
    big->SetFlags(0x02);
    stream->QueueCommand(big, 200);
    stream->QueueCommand(Hello(L"after"), 200);
    std::vector<Result> packets = Take(*stream);
    // At least two packets for the big command and one for the short, so that the big one's first
    // and last are different packets.
    ASSERT_GE(packets.size(), 3u);
    // One decoder reads the whole run, because the compressed data of a packet may refer back to
    // earlier ones.
    codec::StreamDecoder decoder(TestKey(), compression);
    std::vector<peers::WireBCommand> decoded;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Header header = HeaderOf(packets[i].command);
      EXPECT_EQ(header.number, i + 1);
      EXPECT_LE(packets[i].size, 200u);
      const bool last = i + 2 >= packets.size();  // the big command's last, and the short one
      EXPECT_EQ((header.flags & 0x80) != 0, last) << i;
      // Flag 0x01 is seen on the first packet of the stream only: the short command also starts a
      // command but does not carry it.
      EXPECT_EQ((header.flags & 0x01) != 0, i == 0) << i;
      // Flag 0x02 was set on the big command alone, and it shows up on that command's last packet,
      // not on every piece.
      EXPECT_EQ((header.flags & 0x02) != 0, i + 2 == packets.size()) << i;
      auto commands = decoder.Decode(107, BodyOf(packets[i].command));
      ASSERT_TRUE(commands);
      decoded.insert(decoded.end(), commands->begin(), commands->end());
    }
    ASSERT_EQ(decoded.size(), 2u);
    auto incoming = Receiver(static_cast<std::int32_t>(compression));
    Feed(*incoming, packets);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].GetParamString(0).second, NoisyText(2000));
    EXPECT_EQ(delivered[1].GetParamString(0).second, L"after");
  }
}

TEST_F(DataStreamOutTest, ACommandThatFillsItsLastPacketExactlyEndsThere) {
  auto stream = Stream();
  const std::uint32_t size = static_cast<std::uint32_t>(Hello()->GetSerializedSize());
  // The header takes 12 bytes, so for the 19-byte command the limit is 31 and the payload fits
  // with nothing to spare. The end mark 0x80 must sit on this packet, with no empty one after it.
  stream->QueueCommand(Hello(), 12 + size);
  std::vector<Result> packets = Take(*stream);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(HeaderOf(packets[0].command).flags & 0x80, 0x80);
  EXPECT_EQ(packets[0].command.GetFlags(), 3);
}

TEST_F(DataStreamOutTest, AStreamWithFlag103ResetsItsCompressorForEveryCommand) {
  auto stream = Stream(2, true);
  stream->m_priority = 192;
  EXPECT_TRUE(stream->IsPriorityStream());
  // This one receiver takes both packets, so it has to follow the restart that flag 0x04
  // announces, while the fresh decoder below proves that a packet needs no history.
  auto incoming = Receiver(2);
  for (const wchar_t* text : {L"one", L"two"}) {
    stream->QueueCommand(Hello(text), 1400);
    std::vector<Result> packets = Take(*stream);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(HeaderOf(packets[0].command).flags & 0x04, 0x04);
    EXPECT_EQ(packets[0].command.GetFlags(), 5 | 2);
    // Each packet stands alone: a fresh inflater reads it.
    codec::StreamDecoder fresh(TestKey(), 2);
    auto decoded = fresh.Decode(107, BodyOf(packets[0].command));
    ASSERT_TRUE(decoded && decoded->size() == 1);
    Feed(*incoming, packets);
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].GetParamString(0).second, L"two");
}

// The partner's one decoder of the stream follows the compressor's restarts
// (a stream that asks for them with every command, as the adaptive
// compressor's switch to stored blocks does once): the commands after a
// restart still read. A decoder that kept its inflater lost the stream there.
TEST_F(DataStreamOutTest, ThePartnersDecoderFollowsTheCompressorsRestarts) {
  auto stream = Stream(2, true);
  codec::StreamDecoder decoder(TestKey(), 2);
  for (const wchar_t* text : {L"one", L"two", L"three"}) {
    stream->QueueCommand(Hello(text), 1400);
    for (const Result& packet : Take(*stream)) {
      EXPECT_EQ(HeaderOf(packet.command).flags & 0x04, 0x04);
      const auto decoded = decoder.Decode(107, BodyOf(packet.command));
      ASSERT_TRUE(decoded) << "after a restart";
      ASSERT_EQ(decoded->size(), 1u);
      oxtest::peers::WireBCommand expected(6, 4);
      // Copied character by character because wchar_t can be wider than a UTF-16 unit; for these
      // ASCII words the copy is exact.
      expected.SetText(0, std::u16string(text, text + std::wcslen(text)));
      EXPECT_EQ(decoded->front().params.at(0), expected.params.at(0));
    }
  }
}

TEST_F(DataStreamOutTest, AnAnsweredCommandIsAcknowledgedToTheRequesterOnceSent) {
  auto stream = Stream();
  auto command = Hello(L"ask", 9);
  // The id 77 must come back as AnsweredCommandId, and the channel session 31 and the stream 5
  // must come back unchanged.
  command->AddParamInt(oxhelper::BCommandParam::CommandId, 77);
  command->AddParamBool(oxhelper::BCommandParam::WaitsForAnswer, true);
  command->AddParamUInt(oxhelper::BCommandParam::SenderProcessType, 2);
  command->AddParamInt(oxhelper::BCommandParam::CallbackNumber, world.osSession);
  command->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, 31);
  command->AddParamInt(oxhelper::BCommandParam::StreamId, 5);
  // An ordinary parameter of the request, there to show that the acknowledgement does not carry it
  // back.
  command->AddParamUInt(3, 0);
  // A limit of 30 leaves 18 bytes of payload, so the command spans several packets. Only the last
  // may carry the callback: the command counts as sent once its final piece is out.
  stream->QueueCommand(command, 30);
  std::vector<Result> packets = Take(*stream);
  ASSERT_GT(packets.size(), 1u);
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_FALSE(packets[i].sendCallback);
  ASSERT_TRUE(packets.back().sendCallback);

  world.gui->ClearReceived();
  // A failed send is logged and the requester hears nothing. The callback can be called again
  // afterwards, which the successful send below uses.
  packets.back().sendCallback(boost::asio::error::operation_aborted);
  world.Pump();
  EXPECT_TRUE(log.Contains(L"DataStreamOut::HandleSendAcknowledges: error", 300));
  EXPECT_EQ(world.gui->ReceivedCount(), 0u);

  packets.back().sendCallback({});
  world.Pump();
  const auto received = world.gui->Received();
  ASSERT_EQ(received.size(), 1u);
  const oxhelper::BCommand& answer = *received[0];
  EXPECT_EQ(answer.GetCommandType(), 9);
  EXPECT_EQ(answer.GetCommandClass(), 4);
  EXPECT_EQ(answer.GetParamInt(oxhelper::BCommandParam::AnsweredCommandId).second, 77);
  EXPECT_EQ(answer.GetParamInt(oxhelper::BCommandParam::StreamId).second, 5);
  EXPECT_FALSE(answer.HasParam(3));
  EXPECT_EQ(answer.GetParamInt(oxhelper::BCommandParam::ChannelSessionId).second, 31);
}

TEST_F(DataStreamOutTest, ClosingWaitsForTheQueueAndTakesNoMoreCommands) {
  int closed = 0;
  {
    auto empty = Stream();
    // With nothing queued there is no send to wait for, so the handler runs inside the call
    // itself.
    empty->CloseWhenAllDataSent([&] { ++closed; });
    EXPECT_EQ(closed, 1);
  }
  auto stream = Stream();
  stream->QueueCommand(Hello(), 1400);
  stream->CloseWhenAllDataSent([&] { ++closed; });
  // The step of 100 would make it plain in the count if this second handler ever ran.
  stream->CloseWhenAllDataSent([&] { closed += 100; });  // ignored
  stream->QueueCommand(Hello(L"late"), 1400);
  std::vector<Result> packets = Take(*stream);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(closed, 1);
  // Taking the last packet from the queue does not close the stream; its send callback does. The
  // count therefore stays at 1 until here, and the late command never became a packet.
  packets[0].sendCallback({});
  EXPECT_EQ(closed, 2);
}

TEST_F(DataStreamOutTest, ACompressionChangeIsAnnouncedByAMetaPacket) {
  oxhelper::BCommand meta(3);
  auto plain = Stream(1);
  // A stream that began with compression 1 announces nothing, even though the new value differs.
  plain->ChangeCompression(2, meta);
  EXPECT_TRUE(plain->IsQueueEmpty());

  auto stream = Stream(2);
  stream->QueueCommand(Hello(L"before"), 1400);
  stream->ChangeCompression(2, meta);  // unchanged
  // Only this real change, from 2 to 3, queues a packet. It takes its place between the two
  // commands and uses up number 2 of the common sequence, so the next command gets number 3.
  stream->ChangeCompression(3, meta);
  stream->QueueCommand(Hello(L"after"), 1400);
  std::vector<Result> packets = Take(*stream);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(HeaderOf(packets[1].command).flags, 0x40);
  EXPECT_EQ(HeaderOf(packets[1].command).number, 2u);
  EXPECT_EQ(packets[1].command.GetFlags(), 8);
  EXPECT_EQ(HeaderOf(packets[2].command).number, 3u);

  auto incoming = Receiver(2);
  // The last packet is held back because the receiver does not switch on the meta packet by
  // itself: it only logs it. Compression 3 has to be set by hand before data made with it arrives.
  Feed(*incoming, {packets[0], packets[1]});
  EXPECT_TRUE(log.Contains(L"HandleDataStreamMetaCommand(): unhandled cmdtype 3", 200));
  incoming->ChangeStreamCompression(5, 3);  // what a selector would do
  Feed(*incoming, {packets[2]});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].GetParamString(0).second, L"after");
}

TEST_F(DataStreamOutTest, ADoubleLayeredStreamCarriesTheInnerCommandInClear) {
  auto stream = Stream(2, false, true);
  auto outer = Hello(L"outer", 85);
  oxhelper::BCommand inner(40);
  inner.AddParamString(1, L"inner");
  outer->SetAttachedCommand(inner);
  stream->QueueCommand(outer, 1400);
  std::vector<Result> packets = Take(*stream);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].command.GetCommandType(), 118);
  const auto read = codec::ReadPacket(118, BodyOf(packets[0].command));
  ASSERT_TRUE(read);
  // The attached command lies at the front of the payload, and the header gives its length. It is
  // parsed here without any key or inflater, which shows that it went out in clear.
  const Bytes attached(read->payload.begin(), read->payload.begin() + read->header.attachedLength);
  auto clear = peers::WireBCommand::Parse(attached);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->type, 40);
  // The test never set parameter 253, so it was added on the way out.
  EXPECT_EQ(clear->params.at(253), Bytes{3});

  auto incoming = Receiver(2, true);
  Feed(*incoming, packets);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].GetParamString(0).second, L"outer");
  ASSERT_TRUE(attachedCommands[0]);
  EXPECT_EQ(attachedCommands[0]->GetParamString(1).second, L"inner");
}

TEST_F(DataStreamOutTest, TheMeetingEditionSendsItsVoiceStreamsUnenciphered) {
  struct Case {
    std::uint32_t edition;
    std::uint32_t streamType;
    bool plain;
  };
  // The edition is process-wide, so it is kept and put back at the end. It also serves as the
  // counter-example in the last case: stream type 25 stays enciphered there.
  const std::uint32_t previous = oxhelper::GetEdition();
  for (const Case& c : std::vector<Case>{{28, 25, true}, {28, 26, true}, {28, 14, false}, {previous, 25, false}}) {
    SCOPED_TRACE(::testing::Message() << c.edition << "/" << c.streamType);
    // Set before the stream is made and the command queued, so that both happen under the edition
    // of the case.
    oxhelper::SetEdition(c.edition);
    auto stream = Stream();
    stream->m_streamType = c.streamType;
    stream->QueueCommand(Hello(), 1400);
    std::vector<Result> packets = Take(*stream);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ((HeaderOf(packets[0].command).flags & 0x20) != 0, c.plain);
    // Readable as it is exactly when it is plain.
    const auto read = codec::ReadPacket(107, BodyOf(packets[0].command));
    // Parsing straight from the payload works only because compression 1 leaves the command's
    // bytes as they are; with another compression a plain payload would not parse either.
    EXPECT_EQ(peers::WireBCommand::Parse(read->payload).has_value(), c.plain);
  }
  oxhelper::SetEdition(previous);
}

TEST_F(DataStreamOutTest, WorkRunsInOrderOnTheStreamsStrand) {
  auto stream = Stream();
  std::vector<int> order;
  stream->Post([&] { order.push_back(1); });
  stream->Post([&] { order.push_back(2); });
  // The second argument puts the work ahead of what is already waiting. Nothing runs before Pump,
  // which is why 0, posted last, can still come first.
  stream->Post([&] { order.push_back(0); }, true);
  world.Pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  DataStreamOut unshared(world.io, KeyVector(), 1, false, false, 2, false);
  // Post needs a shared owner of the stream, and an object on the stack has none.
  EXPECT_THROW(unshared.Post([] {}), std::bad_weak_ptr);
}

TEST_F(DataStreamOutTest, ReceiversAndTheFlag106Marker) {
  auto stream = Stream();
  EXPECT_FALSE(stream->HasReceivers());
  stream->AddSubscriber(source);
  EXPECT_TRUE(stream->HasReceivers());
  stream->RemoveSubscriber(source);
  EXPECT_FALSE(stream->HasReceivers());
  // A private stream counts as having receivers even when its subscriber list is empty.
  stream->m_private = true;
  EXPECT_TRUE(stream->HasReceivers());

  stream->m_cached = true;
  EXPECT_TRUE(stream->IsFlag106Waiting());
  stream->QueueCommand(Hello(L"a"), 1400);
  stream->QueueCommand(Hello(L"b"), 1400);
  // The latch ends the waiting state. Of the two commands queued before it only the first is
  // marked, and the first one queued after it is marked again.
  stream->SetFlag106Latch();
  EXPECT_FALSE(stream->IsFlag106Waiting());
  stream->QueueCommand(Hello(L"c"), 1400);
  std::vector<Result> packets = Take(*stream);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_TRUE(packets[0].flag106);
  EXPECT_FALSE(packets[1].flag106);
  EXPECT_TRUE(packets[2].flag106);
}

// The stream's strand queues commands while a send loop on another thread
// takes the packets: every command arrives once, whole and in order.
TEST_F(DataStreamOutTest, PacketsTakenWhileCommandsAreQueuedArriveInOrder) {
  auto stream = Stream(2);
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // this.
  world.io.restart();
  // Keeps the threads in run() while no work is posted yet or the queue is empty for a moment.
  auto work = boost::asio::make_work_guard(world.io);
  std::vector<std::thread> threads;
  // With two threads the handlers could overlap, so the order checked below comes from the
  // stream's strand and not from a single runner.
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { world.io.run(); });
  constexpr int kCommands = 200;
  for (int i = 0; i < kCommands; ++i) {
    stream->Post([stream, i] { stream->QueueCommand(Hello(std::to_wstring(i) + NoisyText(static_cast<std::size_t>(i))), 300); });
  }
  codec::StreamDecoder decoder(TestKey(), 2);
  std::vector<std::string> texts;
  bool readable = true;
  std::uint32_t expected = 1;
  EXPECT_TRUE(Eventually([&] {
    Result result;
    while (stream->GetNextPacket(result)) {
      // The packet number is checked before decoding, since a decoder given packets out of order
      // would lose the stream. Once readable is false it stays false.
      readable = readable && HeaderOf(result.command).number == expected++;
      auto commands = decoder.Decode(107, BodyOf(result.command));
      if (!commands) readable = false;
      for (const auto& command : commands.value_or(std::vector<peers::WireBCommand>{})) {
        const Bytes& utf16 = command.params.at(0);
        std::string digits;
        // Collects the leading digits: a digit has a zero high byte, and the noise after it does
        // not, so the loop stops there. For command 12 it yields "12".
        for (std::size_t i = 0; i + 2 < utf16.size() && utf16[i + 1] == 0 && utf16[i] >= '0' && utf16[i] <= '9';
             i += 2) {
          digits.push_back(static_cast<char>(utf16[i]));
        }
        texts.push_back(digits);
      }
    }
    // Gives up on the first unreadable packet instead of waiting for commands that can no longer
    // be decoded.
    return !readable || texts.size() >= static_cast<std::size_t>(kCommands);
  }));
  // Lets the threads leave run() and joins them before the results are judged; the restart then
  // makes the context usable again for the fixture.
  work.reset();
  world.io.stop();
  for (std::thread& thread : threads) thread.join();
  world.io.restart();
  EXPECT_TRUE(readable);
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_EQ(stream->GetQueuedBytes(), 0u);
}

// Producers on several threads (not the stream's strand) queue commands while
// a send loop takes the packets: the packets leave in the order of their
// numbers, so that their key streams and the compressed stream read on, and
// every producer's commands arrive whole and in its order.
TEST_F(DataStreamOutTest, CommandsQueuedFromSeveralThreadsLeaveInTheOrderOfTheirNumbers) {
  for (std::uint32_t compression : {1u, 2u, 8u}) {
    SCOPED_TRACE(compression);
    auto stream = Stream(compression);
    constexpr int kProducers = 4;
    constexpr int kCommands = 60;
    // Each producer lowers this only after its last command is queued, so zero means that nothing
    // more will be added.
    std::atomic<int> producing{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kCommands; ++i) {
          // The number holds producer and index, so 2017 is command 17 of producer 2; this works
          // while kCommands stays below 1000. The noise grows from 50 to 463 characters, so that
          // uncompressed the longer commands need several packets of 256 bytes.
          const std::wstring text = std::to_wstring(p * 1000 + i) + L":" + NoisyText(static_cast<std::size_t>(50 + 7 * i));
          stream->QueueCommand(Hello(text), 256);
        }
        --producing;
      });
    }
    codec::StreamDecoder decoder(TestKey(), compression);
    std::vector<int> next(kProducers, 0);
    bool inOrder = true;
    std::uint32_t expected = 1;
    std::size_t commands = 0;
    for (;;) {
      // Read before the queue is drained, not after. Otherwise a command queued between the last
      // empty look and the check would be left behind, and the count would fall short.
      const bool done = producing.load() == 0;
      Result result;
      while (stream->GetNextPacket(result)) {
        inOrder = inOrder && HeaderOf(result.command).number == expected++;
        auto decoded = decoder.Decode(107, BodyOf(result.command));
        if (!decoded) inOrder = false;
        for (const auto& command : decoded.value_or(std::vector<peers::WireBCommand>{})) {
          const Bytes& utf16 = command.params.at(0);
          int number = 0;
          // Reads the low byte of each character up to the colon, which stands before any noise.
          for (std::size_t i = 0; i + 1 < utf16.size() && utf16[i] != ':'; i += 2) number = number * 10 + (utf16[i] - '0');
          const int producer = number / 1000;
          // Producers may interleave freely, but each one's own index must rise by one. The range
          // check comes first because it guards the access to next.
          inOrder = inOrder && producer < kProducers && number % 1000 == next[static_cast<std::size_t>(producer)]++;
          ++commands;
        }
      }
      if (done || !inOrder) break;
      std::this_thread::yield();
    }
    // Also reached after an early break on an error, when producers may still be queuing into the
    // stream; they must end before it goes away.
    for (std::thread& thread : producers) thread.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(commands, static_cast<std::size_t>(kProducers * kCommands));
    EXPECT_EQ(stream->GetQueuedBytes(), 0u);
  }
}

// A stream that lets the send loop in while it fills a command's data.
class SendLoopWhileFillingStream : public DataStreamOut {
 public:
  using DataStreamOut::DataStreamOut;
  std::function<void()> whileFilling;

 protected:
  bool FillStreamData(oxhelper::BCommand& command, std::uint16_t& flags) override {
    // The hook is emptied before it is called, so it runs for one command only and cannot be
    // entered again.
    if (whileFilling) std::exchange(whileFilling, {})();
    return DataStreamOut::FillStreamData(command, flags);
  }
};

// The send loop takes what was queued before, and looks at the queue and its
// charge, while a producer makes the next command's packets under the
// stream's guard (a file's chunk: it waited for the guard for milliseconds).
TEST_F(DataStreamOutTest, TheSendLoopTakesQueuedPacketsWhileTheNextCommandIsMade) {
  auto stream = std::make_shared<SendLoopWhileFillingStream>(world.io, KeyVector(), 2, false, false, 2, false);
  stream->m_streamId = 5;
  // Queued before the hook is set, so it is already waiting when the second command is being
  // filled.
  stream->QueueCommand(Hello(L"first"), 1400);
  oxnetwork::SessionByteBudget budget;
  std::optional<Result> taken;
  bool emptyAfter = false;
  // Kept outside the hook because the destructor of a future from std::async waits for its task.
  // Inside, a send loop stuck on the guard would keep the hook from returning, and the guard would
  // never be released.
  std::future<void> sendLoop;
  bool inTurn = false;
  stream->whileFilling = [&] {
    sendLoop = std::async(std::launch::async, [&] {
      EXPECT_FALSE(stream->IsQueueEmpty());
      Result result;
      if (stream->GetNextPacket(result)) taken = std::move(result);
      EXPECT_TRUE(stream->ChargeQueue(budget));
      // True although the second command is under way: its packets are not in the queue until the
      // fill has returned.
      emptyAfter = stream->IsQueueEmpty();
    });
    // Bounds only a failure: without the send loop's own lock it waits for
    // the guard this producer holds until the fill returns.
    inTurn = sendLoop.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  stream->QueueCommand(Hello(L"second"), 1400);
  // Waits for the task to finish before its results are read, also when the wait in the hook ran
  // out.
  sendLoop.get();
  EXPECT_TRUE(inTurn);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(emptyAfter);
  EXPECT_EQ(HeaderOf(taken->command).number, 1u);
  std::vector<Result> rest = Take(*stream);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(HeaderOf(rest[0].command).number, 2u);
  codec::StreamDecoder decoder(TestKey(), 2);
  // Packet 1 has to be decoded before packet 2, as both belong to one compressed stream.
  EXPECT_TRUE(decoder.Decode(107, BodyOf(taken->command)));
  const auto second = decoder.Decode(107, BodyOf(rest[0].command));
  ASSERT_TRUE(second && second->size() == 1);
}

// The stream manager asks for the bytes waiting (a close waits for them) from
// another thread while the compression changes: the count reads the
// compressor the change replaces under the guard the change holds (it read one
// being destroyed: a use after free under the address sanitizer).
TEST_F(DataStreamOutTest, TheBytesWaitingAreCountedWhileTheCompressionChanges) {
  auto stream = Stream(2);
  const oxhelper::BCommand meta(3);
  std::atomic<bool> done{false};
  std::thread counter([&] {
    while (!done.load()) (void)stream->GetPendingBytes();
  });
  // The stream starts at 2 and the values go 3, 2, 3, 2, so every call is a real change: each
  // replaces the compressor and queues one meta packet, 2000 in all.
  for (int i = 0; i < 2000; ++i) stream->ChangeCompression(i % 2 == 0 ? 3 : 2, meta);
  done = true;
  counter.join();
  // Asked while the 2000 meta packets are still queued: they do not count as bytes waiting.
  EXPECT_EQ(stream->GetPendingBytes(), 0u);
  EXPECT_EQ(Take(*stream).size(), 2000u);
}

}  // namespace
}  // namespace oxtest::streamstest::data_stream_out_test
