// The receiving half of a session's data streams, fed with packets that the
// scripted partner's own stream codec writes.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/CPacketCache.h"
#include "network/streams/StreamManagerIncoming.h"
#include "platform/Clock.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::streamstest::incoming_test {
namespace {

namespace codec = oxtest::peers::streamcodec;
using codec::Bytes;
using oxnetwork::StreamManagerIncoming;

// Bytes 0, 1, 2 and so on. The rig registers its streams with this key and the encoders write with
// it, so the two sides agree unless a test alters one of them.
codec::KeyBlock TestKey() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Written into parameter 1 of the rig's registrations; commands delivered from such a stream must
// carry it as their source.
const oxhelper::ParticipantIdentifier kSource(7, 1234567);

// Builds the text as two bytes per character, low byte first, with a two-byte terminator: "hi"
// becomes 68 00 69 00 00 00. The high byte is fixed at 0, so this holds for plain ASCII text only.
peers::WireBCommand HelloCommand(const std::string& text = "hi") {
  peers::WireBCommand command(6, 4);
  Bytes utf16;
  for (char c : text) {
    utf16.push_back(static_cast<std::uint8_t>(c));
    utf16.push_back(0);
  }
  utf16.push_back(0);
  utf16.push_back(0);
  command.params[0] = utf16;
  return command;
}

std::wstring TextOf(const oxhelper::BCommand& command) { return command.GetParamString(0).second; }

// A session of the streams world with the receiving half, whose deliveries it records.
struct IncomingRig {
  // The key is filled in after incoming has been created. That is early enough, since the half
  // receives it with each registration and not at creation.
  IncomingRig() {
    const codec::KeyBlock key = TestKey();
    sessionKey.assign(key.begin(), key.end());
  }

  // Parameter 1 holds the source, 3 the stream ID, 100 the type, 105 the compression and 112 the
  // double-layer mark. ReadRegistration refuses some compression values, which one test uses on
  // purpose.
  oxhelper::BCommand Registration(std::uint32_t streamId, std::int32_t compression = 1, bool doubleLayered = false) {
    oxhelper::BCommand registration(1, 6, oxhelper::BCommand());
    kSource.WriteParam(registration, 1);
    registration.AddParamUInt(3, streamId);
    registration.AddParamInt(100, 14);
    registration.AddParamInt(105, compression);
    registration.AddParamBool(112, doubleLayered);
    return registration;
  }
  // Registers, subscribes unless told not to, and pumps before looking the stream up, because the
  // half does its work on the world's io context. The optional from ReadRegistration is
  // dereferenced unchecked, so compression must be a value that it accepts.
  std::shared_ptr<StreamManagerIncoming::DataStreamIn> Register(std::uint32_t streamId, std::int32_t compression = 1,
                                                                bool subscribe = true, std::int32_t type = 14) {
    oxhelper::BCommand registration = Registration(streamId, compression);
    // Registration has already put in type 14, so that entry is taken out before the wanted type
    // is added.
    registration.RemoveParam(100);
    registration.AddParamInt(100, type);
    incoming->StreamRegistered(*StreamManagerIncoming::ReadRegistration(registration), sessionKey);
    if (subscribe) incoming->StreamSubscribed(streamId, true);
    world.Pump();
    return incoming->FindStream(streamId);
  }

  // Wraps a finished packet body in the command that brings it; the type here is the outer one,
  // 107, 116 or 118 in these tests.
  static oxhelper::CCommand Carrier(std::uint16_t type, const Bytes& body) {
    return oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
  }
  // A 107 packet of the stream carrying (a piece of) plain command bytes.
  static oxhelper::CCommand Plain(std::uint32_t streamId, std::uint32_t number, std::uint16_t flags, const Bytes& data,
                                  std::uint16_t type = 107, std::uint32_t bucketId = 0) {
    codec::PacketHeader header;
    header.type = type;
    header.number = number;
    header.streamId = streamId;
    // The plain flag is always added, so with keyed set such a packet is refused on a stream of
    // type 14.
    header.flags = static_cast<std::uint16_t>(flags | codec::kFlagPlain);
    header.bucketId = bucketId;
    header.cipherCounter = number;
    return Carrier(type, codec::WritePacket(header, data));
  }

  // The same, enciphered as the partner's codec does.
  static oxhelper::CCommand Enciphered(std::uint32_t streamId, std::uint32_t number, std::uint16_t flags,
                                       const Bytes& data) {
    codec::PacketHeader header;
    header.number = number;
    header.streamId = streamId;
    header.flags = flags;
    Bytes payload = data;
    // Packet number and stream ID both go into the cipher, so the payload reads correctly only
    // under the header it was made for. Renumbering such a packet afterwards would spoil it.
    codec::ApplyCipher(TestKey(), number, streamId, payload.data(), payload.size());
    return Carrier(107, codec::WritePacket(header, payload));
  }

  // Runs the half after every single packet. Tests that need several packets waiting together call
  // PostIncomingStreamCommand themselves and pump once.
  void Feed(const oxhelper::CCommand& packet) {
    incoming->PostIncomingStreamCommand(packet);
    world.Pump();
  }
  // Copies the list of session ends under its lock; an empty result means that the session has not
  // been ended.
  std::vector<std::int32_t> Ends() {
    std::lock_guard lock(SessionControlOf(*session).mutex);
    return SessionControlOf(*session).ends;
  }

  // The half sees the session keyed only when the test says so, so that most
  // cases can write their packets plain.
  StreamManagerIncoming::Environment Environment() {
    StreamManagerIncoming::Environment environment;
    environment.timers = world.clock->Factory();
    // Reads the member at each call instead of copying it, so a test may switch keyed at any time
    // after the half was created.
    environment.sessionKeyed = [this] { return keyed; };
    return environment;
  }

  // Declared first so that it also captures lines written while the world and the half are being
  // built.
  LogCapture log;
  StreamsWorld world;
  bool keyed = false;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  std::vector<oxhelper::BCommand> delivered;
  // Creation uses session, world and, through Environment(), the clock, so it comes after them.
  // The callback stores a copy of each command and holds this, so a rig must stay at its address.
  std::shared_ptr<StreamManagerIncoming> incoming = StreamManagerIncoming::Create(
      session, world.io, [this](oxhelper::BCommand& command) { delivered.push_back(command); }, Environment());
  std::vector<std::uint8_t> sessionKey;
};

class StreamManagerIncomingTest : public ::testing::Test, public IncomingRig {};

TEST_F(StreamManagerIncomingTest, ThePartnersEncipheredPacketDeliversItsCommandWithSourceAndStream) {
  // The last argument is the compression and has to match the value the stream is registered with,
  // here 1.
  codec::StreamEncoder encoder(TestKey(), 5, 1);
  const std::vector<Bytes> packets = encoder.Encode(HelloCommand());
  ASSERT_EQ(packets.size(), 1u);
  // 31 bytes: a header of 12 in the clear and 19 of enciphered command. A fixed result is compared
  // because encoder and receiver could otherwise share the same mistake and still understand each
  // other.
  const Bytes expected = {0x0C, 0x00, 0x81, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x58, 0x9D, 0xFC, 0x05,
                          0x3C, 0x2C, 0x8E, 0x7C, 0x4B, 0x4E, 0x9B, 0x25, 0x36, 0xC3, 0xF2, 0xFF, 0xE4, 0x1B, 0x7F};
  EXPECT_EQ(packets[0], expected);  // the codec agrees with an independent AES-256-OFB run

  Register(5);
  Feed(Carrier(107, packets[0]));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].GetCommandType(), 6);
  EXPECT_EQ(delivered[0].GetCommandClass(), 4);
  EXPECT_EQ(TextOf(delivered[0]), L"hi");
  // Neither source nor stream ID is part of the command the partner wrote: the half adds the
  // source from the registration and the stream from the packet.
  EXPECT_EQ(delivered[0].GetSourceParticipant(), kSource);
  EXPECT_EQ(delivered[0].GetStreamId(), 5);
}

TEST_F(StreamManagerIncomingTest, CompressedCommandsCutIntoManyPacketsArriveWhole) {
  codec::StreamEncoder encoder(TestKey(), 6, 2);
  Register(6, 2);
  const std::string long_text(3000, 'x');
  // One encoder writes both commands, so the second is numbered after the first and must be read
  // by the same stream without a new registration.
  for (const std::string& text : {long_text, std::string("second")}) {
    for (const Bytes& packet : encoder.Encode(HelloCommand(text), 100)) Feed(Carrier(107, packet));
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(TextOf(delivered[0]), std::wstring(long_text.begin(), long_text.end()));
  EXPECT_EQ(TextOf(delivered[1]), L"second");
}

TEST_F(StreamManagerIncomingTest, PacketsAreDeliveredInOrderAndRepeatsAreDropped) {
  codec::StreamEncoder encoder(TestKey(), 5, 1);
  std::vector<Bytes> packets;
  // The encoder numbers its packets from 1, so packets[0] to packets[2] carry the numbers 1 to 3.
  for (const char* text : {"one", "two", "three"}) packets.push_back(encoder.Encode(HelloCommand(text))[0]);
  Register(5);
  // Numbers 2 and 3 arrive while 1 is missing and are held. When 1 comes, a single feed releases
  // all three.
  Feed(Carrier(107, packets[1]));
  Feed(Carrier(107, packets[2]));
  EXPECT_TRUE(delivered.empty());
  Feed(Carrier(107, packets[0]));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(TextOf(delivered[0]), L"one");
  EXPECT_EQ(TextOf(delivered[1]), L"two");
  EXPECT_EQ(TextOf(delivered[2]), L"three");

  // Number 2 again, with 3 already taken: it is not above the last number, so it is dropped with a
  // line and the last number stays 3.
  Feed(Carrier(107, packets[1]));
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): dropped packetID=2 from stream 5", 100));
  EXPECT_EQ(incoming->FindStream(5)->m_lastPacketNumber, 3u);
}

TEST_F(StreamManagerIncomingTest, PacketsOfAnUnknownOrUnsubscribedStreamWaitForIt) {
  codec::StreamEncoder encoder(TestKey(), 9, 1);
  Feed(Carrier(107, encoder.Encode(HelloCommand("early"))[0]));
  Feed(Carrier(107, encoder.Encode(HelloCommand("later"))[0]));
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): anticipating streamID=9!", 200));
  // The count is of streams, not of packets: two packets wait, both for stream 9.
  EXPECT_EQ(incoming->GetAnticipatedStreams(), 1u);

  // Registering moves the waiting packets out of the anticipation into the stream itself, which
  // therefore shows 0 streams and 0 bytes, although nothing has been delivered yet.
  Register(9, 1, false);
  EXPECT_EQ(incoming->GetAnticipatedStreams(), 0u);
  EXPECT_EQ(incoming->GetAnticipatedBytes(), 0u);
  Feed(Carrier(107, encoder.Encode(HelloCommand("unsubscribed"))[0]));
  // The last packet is still 0 although 1 and 2 are there: waiting packets do not advance the
  // number before they are read.
  EXPECT_TRUE(log.Contains(L"storing packet for unsubscribed stream 9 (packetID = 3, lastPacket = 0)", 200));
  EXPECT_TRUE(delivered.empty());

  // The subscription alone sets the delivery going; no further packet is needed to release the
  // three that wait.
  incoming->StreamSubscribed(9, true);
  world.Pump();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(TextOf(delivered[0]), L"early");
  EXPECT_EQ(TextOf(delivered[1]), L"later");
  EXPECT_EQ(TextOf(delivered[2]), L"unsubscribed");
}

TEST_F(StreamManagerIncomingTest, ARestartAfterALostPacketContinuesFromItsNumber) {
  const Bytes one = codec::StreamEncoder(TestKey(), 5, 1, false).Encode(HelloCommand("one"))[0];
  Bytes cmd = HelloCommand("fresh").Serialize();
  Register(5);
  Feed(Plain(5, 3, codec::kFlagLast, HelloCommand("stale").Serialize()));  // waits behind the lost 2
  Feed(Carrier(107, one));
  ASSERT_EQ(delivered.size(), 1u);
  // Number 2 never comes, yet 4 is taken because the compressor-reset flag lets the stream
  // continue from it. The waiting 3 now lies behind the stream and is discarded, so "stale" is
  // missing from the deliveries and the cache ends up empty. Number 5 then follows in the ordinary
  // way.
  Feed(Plain(5, 4, codec::kFlagCompressorReset | codec::kFlagLast, cmd));
  Feed(Plain(5, 5, codec::kFlagLast, HelloCommand("next").Serialize()));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(TextOf(delivered[1]), L"fresh");
  EXPECT_EQ(TextOf(delivered[2]), L"next");
  EXPECT_TRUE(incoming->FindStream(5)->m_cache->IsEmpty());
}

TEST_F(StreamManagerIncomingTest, BucketPacketsUseOneLayerParserPerBucket) {
  Register(5);
  const Bytes command = HelloCommand("bucket").Serialize();
  // The cut after five bytes falls inside the command, so neither half can be delivered alone.
  const Bytes firstHalf(command.begin(), command.begin() + 5);
  const Bytes secondHalf(command.begin() + 5, command.end());
  Feed(Plain(5, 1, codec::kFlagBucketRestart, firstHalf, 116, 3));
  // Parsers are kept by bucket ID from 0 upwards, so bucket 3 makes four of them.
  EXPECT_EQ(incoming->FindStream(5)->m_layerParsers.size(), 4u);
  Feed(Plain(5, 2, codec::kFlagLast, command, 116, 1));  // another bucket, whole
  // The half command of bucket 3 has survived the whole one of bucket 1 in between. With one
  // parser for both, the bytes would have run together. Bucket 1 finishes first and so is
  // delivered first.
  Feed(Plain(5, 3, codec::kFlagLast, secondHalf, 116, 3));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].GetBucketId(), std::optional<std::int32_t>(1));
  EXPECT_EQ(delivered[1].GetBucketId(), std::optional<std::int32_t>(3));
  EXPECT_EQ(TextOf(delivered[1]), L"bucket");
  EXPECT_EQ(delivered[1].GetStreamId(), 5);
}

TEST_F(StreamManagerIncomingTest, MetaPacketsAreReadButNothingTakesThem) {
  Register(5);
  Bytes meta = HelloCommand().Serialize();
  Feed(Plain(5, 1, codec::kFlagMeta, meta));
  EXPECT_TRUE(log.Contains(L"HandleDataStreamMetaCommand(): unhandled cmdtype 6", 200));
  meta[3] = 0x7F;  // the first parameter claims more bytes than follow
  Feed(Plain(5, 2, codec::kFlagMeta, meta));
  EXPECT_TRUE(log.Contains(L"HandleDataStreamMetaCommand(): error deserializing embedded command", 300));
  EXPECT_TRUE(delivered.empty());
  // Both meta packets used up their numbers, even the one that could not be deserialized. The
  // session has no key here; with a key, a meta packet that does not decipher must not count, as
  // the next test shows.
  EXPECT_EQ(incoming->FindStream(5)->m_lastPacketNumber, 2u);
}

// Whoever relays an enciphered stream can write a meta packet with the
// number of the partner's next packet: taken as it came, its number would
// make the partner's packet a repeat, dropped. A meta packet that says it is
// enciphered counts only as the stream's cipher carries it.
TEST_F(StreamManagerIncomingTest, AForgedMetaPacketDoesNotTakeThePartnersPacketNumber) {
  // The plain flag is left out, so the header claims an enciphered payload while the bytes are in
  // fact plain. Deciphering them therefore cannot give a command.
  const auto forged = [](std::uint32_t streamId, std::uint32_t number, std::uint16_t flags) {
    codec::PacketHeader header;
    header.type = 107;
    header.number = number;
    header.streamId = streamId;
    header.flags = static_cast<std::uint16_t>(codec::kFlagMeta | flags);
    header.cipherCounter = number;
    return Carrier(107, codec::WritePacket(header, HelloCommand("forged").Serialize()));
  };
  struct Case {
    const char* name;
    std::uint32_t streamId;
    std::uint32_t number;
    std::uint16_t flags;
  };
  // The partner's second packet has number 2. The forged one takes that same number, the number 3
  // after it, or number 2 with the stream-start flag. Each case has a stream of its own, so no
  // numbering carries over.
  const Case cases[] = {
      {"the next number", 5, 2, 0},
      {"ahead of the partner's packet", 6, 3, 0},
      {"a restart", 7, 2, codec::kFlagStreamStart},
  };
  keyed = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delivered.clear();
    codec::StreamEncoder encoder(TestKey(), c.streamId, 1);
    std::vector<Bytes> packets;
    for (const char* text : {"one", "two", "three"}) packets.push_back(encoder.Encode(HelloCommand(text))[0]);
    Register(c.streamId);
    // The counter runs on through all the cases, so each one compares with its own starting value.
    const std::uint64_t refusedBefore = incoming->GetRefusedMetaPackets();
    Feed(Carrier(107, packets[0]));
    // Comes between the partner's 1 and 2. If it were counted, "two" or "three" would be missing
    // below.
    Feed(forged(c.streamId, c.number, c.flags));
    Feed(Carrier(107, packets[1]));
    Feed(Carrier(107, packets[2]));
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(TextOf(delivered[0]), L"one");
    EXPECT_EQ(TextOf(delivered[1]), L"two");
    EXPECT_EQ(TextOf(delivered[2]), L"three");
    EXPECT_EQ(incoming->GetRefusedMetaPackets(), refusedBefore + 1);
    EXPECT_EQ(incoming->FindStream(c.streamId)->m_lastPacketNumber, 3u);
  }
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): meta packetID=2 of stream 5 does not decipher into a command, "
                           L"dropped (1 so far)",
                           300));
}

TEST_F(StreamManagerIncomingTest, RegistrationsAreReadAndASecondOneIsRefused) {
  oxhelper::BCommand registration = Registration(5, 3);
  // Parameter 101 is read as the priority, 107 as the features and 104 as the private mark.
  registration.AddParamByte(101, 192);
  registration.AddParamUInt64(107, 0x1234);
  registration.AddParamBool(104, true);
  const std::optional<oxhelper::DataStream> description = StreamManagerIncoming::ReadRegistration(registration);
  ASSERT_TRUE(description);
  incoming->StreamRegistered(*description, sessionKey);
  world.Pump();
  const auto first = incoming->FindStream(5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->m_streamType, 14u);
  EXPECT_EQ(first->m_priority, 192);
  EXPECT_EQ(first->m_features, 0x1234u);
  EXPECT_TRUE(first->m_private);
  EXPECT_EQ(first->m_compression, 3u);
  EXPECT_EQ(first->m_sourceParticipant, kSource);
  EXPECT_TRUE(log.Contains(L"ReadStreamParameters(): streamID=5 type=14 (StreamType_RemoteSupport)", 100));

  // The same ID with compression 1 instead of 3. The check below compares pointers, so the first
  // stream object itself must remain, with whatever it has already received.
  incoming->StreamRegistered(*StreamManagerIncoming::ReadRegistration(Registration(5, 1)), sessionKey);
  world.Pump();
  EXPECT_TRUE(log.Contains(L"CStreamManager::StreamRegistered: stream with ID=5 already exists!", 300));
  EXPECT_EQ(incoming->FindStream(5), first);

  // Values outside the accepted range give an empty optional and no stream description, so a
  // caller has to test the result before using it. The other tests register with 1, 2 and 3.
  for (std::int32_t compression : {0, 9, -1}) {
    EXPECT_FALSE(StreamManagerIncoming::ReadRegistration(Registration(6, compression))) << compression;
  }
}

TEST_F(StreamManagerIncomingTest, ABadPacketIsDroppedAndTheStreamGoesOn) {
  Register(5);
  // Double-layered packet whose attached part is longer than its payload.
  codec::PacketHeader header;
  header.type = 118;
  header.number = 1;
  header.streamId = 5;
  header.flags = codec::kFlagLast | codec::kFlagPlain;
  // The packet claims 40 attached bytes but carries 10 in all; reading by the claimed length would
  // run past the payload.
  header.attachedLength = 40;
  Feed(Carrier(118, codec::WritePacket(header, Bytes(10, 0))));
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): attached length 40 exceeds payload 10, packet dropped", 300));
  Feed(Carrier(107, Bytes{0x0C, 0x00}));  // shorter than its header
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): discarding invalid command", 300));
  // Uses number 1 once more and is delivered, which shows that the dropped packet with that number
  // did not advance the stream.
  Feed(Plain(5, 1, codec::kFlagLast, HelloCommand().Serialize()));
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(Ends().empty());
}

TEST_F(StreamManagerIncomingTest, AStreamThatCannotBeParsedWaitsForARestart) {
  Register(5, 2);  // inflating
  // 64 bytes of 0xEE are no deflate data, so inflating fails. The packet had number 1, which makes
  // 2 the next in sequence.
  Feed(Plain(5, 1, codec::kFlagStreamStart | codec::kFlagLast, Bytes(64, 0xEE)));
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): stream 5 does not parse (", 300));
  codec::StreamEncoder encoder(TestKey(), 5, 2, false);
  const Bytes good = encoder.Encode(HelloCommand("good"))[0];
  // In sequence, but the stream waits for a restart.
  auto packet = codec::ReadPacket(107, good);
  // The encoder was made with false as its last argument and its payload is not enciphered, so it
  // may be sent again under other numbers and flagged plain.
  packet->header.number = 2;
  packet->header.flags = codec::kFlagLast | codec::kFlagPlain;
  Feed(Carrier(107, codec::WritePacket(packet->header, packet->payload)));
  EXPECT_TRUE(delivered.empty());
  packet->header.number = 3;
  // The same payload as before; the reset flag alone makes the difference. It suits a fresh
  // inflater because it is the first thing the encoder wrote.
  packet->header.flags |= codec::kFlagCompressorReset;
  Feed(Carrier(107, codec::WritePacket(packet->header, packet->payload)));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(TextOf(delivered[0]), L"good");
  EXPECT_TRUE(Ends().empty());
}

// What a partner may make the device hold is capped; past a cap the session ends.
TEST(StreamManagerIncomingCapsTest, PastACapTheSessionEnds) {
  // The flood is run on a new rig, after which the session must have been ended once and the line
  // must be in its log.
  struct Case {
    const char* name;
    std::function<void(IncomingRig&)> flood;
    std::wstring line;
  };
  // With its header of 12 bytes each packet counts 32012. 524 of them make 16774288, just below
  // the stream's cap of 16777216, and the 525th goes past it, so loops running up to 699 are long
  // enough.
  const Bytes big(32000, 0x11);
  const std::vector<Case> cases = {
      {"ahead of a gap",
       [&](IncomingRig& t) {
         // Starts at 2, so nothing can be read and everything has to be kept.
         t.Register(5);
         for (std::uint32_t n = 2; n < 700; ++n) t.Feed(t.Plain(5, n, 0, big));
       },
       L"IncomingStreamCommand(): stream 5 holds more than 16777216 bytes, session ended"},
      {"unsubscribed",
       [&](IncomingRig& t) {
         t.Register(5, 1, false);
         for (std::uint32_t n = 1; n < 700; ++n) t.Feed(t.Plain(5, n, 0, big));
       },
       L"IncomingStreamCommand(): stream 5 holds more than 16777216 bytes, session ended"},
      {"one unknown stream",
       [&](IncomingRig& t) {
         for (std::uint32_t n = 1; n < 700; ++n) t.Feed(t.Plain(9, n, 0, big));
       },
       L"IncomingStreamCommand(): stream 9 holds more than 16777216 bytes, session ended"},
      {"many unknown streams",
       [&](IncomingRig& t) {
         // The packets are tiny, so the count of streams is what runs out: IDs 100 to 163 fill the
         // 64 places and 164 is the one refused.
         for (std::uint32_t id = 100; id < 200; ++id) t.Feed(t.Plain(id, 1, 0, Bytes(8, 0)));
       },
       L"IncomingStreamCommand(): anticipation of stream 164 past 64 streams or 33554432 bytes, session ended"},
      {"unknown streams' bytes",
       [&](IncomingRig& t) {
         // Spread over streams 100, 101 and 102 so that none reaches its own cap. Their sum passes
         // 33554432 with the 1049th packet, when each holds about 350 packets or some 11 MB.
         for (std::uint32_t n = 1; n < 1200; ++n) t.Feed(t.Plain(100 + n % 3, n, 0, big));
       },
       L"past 64 streams or 33554432 bytes, session ended"},
      {"bucket ID",
       [&](IncomingRig& t) {
         t.Register(5);
         // Bucket 1023 is still accepted. The parsers are held by bucket ID, so a huge ID must be
         // refused before room is made for it.
         t.Feed(t.Plain(5, 1, codec::kFlagBucketRestart, Bytes(4, 0), 116, 1023));
         EXPECT_TRUE(t.Ends().empty());
         t.Feed(t.Plain(5, 2, 0, Bytes(4, 0), 116, 0xFFFFFFFF));
       },
       L"IncomingStreamCommand(): stream 5 bucket ID 4294967295 out of range, session ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ended session cannot serve the next case, so each gets its own rig.
    IncomingRig t;
    c.flood(t);
    // One entry only, although the floods go on after the cap was passed: the session is ended
    // once.
    EXPECT_EQ(t.Ends(), std::vector<std::int32_t>{0});
    EXPECT_TRUE(t.log.Contains(c.line, 400));
    EXPECT_LE(t.incoming->GetAnticipatedBytes(), StreamManagerIncoming::kMaxAnticipatedBytes);
  }
}

// What the streams hold of the partner's counts against the session's one
// budget, beside the legacy channel's holders: no structure past its own cap,
// but all of them together past the budget, end the session, and what they
// held goes.
TEST(StreamManagerIncomingBudgetTest, WhatTheStreamsHoldEndsTheSessionPastTheBudget) {
  // Each flood stops as soon as the session has ended, since Ends() is part of its loop
  // conditions.
  struct Case {
    const char* name;
    std::function<void(IncomingRig&)> flood;
    oxnetwork::SessionByteBudget::Holder holder;
  };
  // A command whose one parameter is opened with 16 MiB and never finished,
  // deflated: some 16 KiB that the parser inflates and holds.
  peers::WireBCommand huge(6, 4);
  huge.params[1] = Bytes(16u << 20, 0);
  Bytes head = huge.Serialize();
  // Without its last byte the command never completes, so the parser has to keep the whole opened
  // parameter.
  head.resize(head.size() - 1);
  const Bytes deflated = *codec::ZlibStream(true, codec::CompressionLevel(2)).Process(head);
  ASSERT_LT(deflated.size(), 64u * 1024u);
  const Bytes piece(32000, 0x11);
  const std::vector<Case> cases = {
      {"eight unsubscribed streams of 15 MiB",
       [&](IncomingRig& t) {
         for (std::uint32_t streamId = 1; streamId <= 8 && t.Ends().empty(); ++streamId) {
           t.Register(streamId, 1, false);
           // 480 packets of 32012 bytes come to 15365760 per stream, below the stream's own cap.
           // Four streams hold 61463040, and the fifth passes the session's 67108864 with its
           // 177th packet.
           for (std::uint32_t n = 1; n <= 480 && t.Ends().empty(); ++n) t.Feed(t.Plain(streamId, n, 0, piece));
         }
       },
       oxnetwork::SessionByteBudget::kStreamCaches},
      {"one deflated 16 MiB parameter opened in each bucket",
       [&](IncomingRig& t) {
         t.Register(5, 2);
         for (std::uint32_t bucket = 0; bucket < 8 && t.Ends().empty(); ++bucket) {
           // Each bucket has its own parser, which inflates the same data from the start and keeps
           // some 16 MiB of it. Four of them come to about the limit, so the eight buckets are
           // more than enough.
           t.Feed(t.Plain(5, bucket + 1, bucket == 0 ? codec::kFlagBucketRestart : 0, deflated, 116, bucket));
         }
       },
       oxnetwork::SessionByteBudget::kStreamParsers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IncomingRig t;
    oxnetwork::SessionByteBudget& budget = t.session->byteBudget;
    c.flood(t);
    EXPECT_EQ(t.Ends(), std::vector<std::int32_t>{0});
    EXPECT_TRUE(t.log.Contains(L"IncomingStreamCommand(): the session holds ", 400));
    EXPECT_TRUE(t.log.Contains(L"more than 67108864, session ended", 400));
    EXPECT_GT(budget.Peak(), budget.Limit());
    // The total is checked after a packet has been read, so it may exceed the limit by what one
    // packet inflates to, here about 16 MiB; 17 leaves a little room.
    EXPECT_LT(budget.Peak(), budget.Limit() + (17u << 20)) << "passed by one packet's worth";
    // Ending the session must also give back what was held, in the caches and in the parsers.
    EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamCaches), 0u);
    EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamParsers), 0u);
  }
}

// Under the budget the holders follow what waits, down to nothing once it
// has been delivered.
TEST_F(StreamManagerIncomingTest, TheBudgetFollowsWhatTheStreamsHold) {
  oxnetwork::SessionByteBudget& budget = session->byteBudget;
  Register(5, 1, false);
  const Bytes command = HelloCommand("held").Serialize();
  Feed(Plain(5, 1, codec::kFlagLast, Bytes(command.begin(), command.begin() + 5)));
  Feed(Plain(7, 1, codec::kFlagLast, command));  // anticipated
  // Each waiting packet counts with its header of 12 bytes: 12 + 5 for the half command on stream
  // 5, and 12 plus the whole command for stream 7, which is not registered yet. Both kinds of
  // waiting are booked on the same holder.
  EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamCaches), 12u + 5u + 12u + command.size());
  incoming->StreamSubscribed(5, true);
  world.Pump();
  // The packet of stream 5 has left its cache for the parser, so just the one for stream 7 remains
  // here.
  EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamCaches), 12u + command.size());
  EXPECT_NE(budget.Held(oxnetwork::SessionByteBudget::kStreamParsers), 0u) << "the half-read command";
  Feed(Plain(5, 2, codec::kFlagLast, Bytes(command.begin() + 5, command.end())));
  ASSERT_EQ(delivered.size(), 1u);
  // With the second half the command is complete and delivered, and the parser keeps nothing.
  EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamParsers), 0u);
  Register(7);
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamCaches), 0u);
  EXPECT_TRUE(Ends().empty());
}

// Packets of a stream that is never registered do not wait for ever: the
// sweep on the timer seam drops them once a whole period has passed.
TEST_F(StreamManagerIncomingTest, PacketsOfAStreamNeverRegisteredExpire) {
  // Moves the manual clock and then pumps, so that a sweep that has come due really runs before
  // the next check.
  const auto advance = [this](std::uint32_t ms) {
    world.clock->Advance(boost::posix_time::milliseconds(ms));
    world.Pump();
  };
  Feed(Plain(8, 1, codec::kFlagLast, HelloCommand("old").Serialize()));
  advance(StreamManagerIncoming::kAnticipationSweepMs / 2);
  Feed(Plain(9, 1, codec::kFlagLast, HelloCommand("newer").Serialize()));
  advance(StreamManagerIncoming::kAnticipationSweepMs / 2);
  // Stream 8's packet has been there for one period and stream 9's for half of one, and both are
  // kept. After the next full period they have been there for two and for one and a half, and one
  // sweep drops both.
  EXPECT_EQ(incoming->GetAnticipatedStreams(), 2u) << "neither has waited a whole period";
  advance(StreamManagerIncoming::kAnticipationSweepMs);
  EXPECT_EQ(incoming->GetAnticipatedStreams(), 0u);
  EXPECT_EQ(incoming->GetAnticipatedBytes(), 0u);
  EXPECT_EQ(incoming->GetExpiredPackets(), 2u);
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): 2 packets of 2 streams never registered, dropped", 300));
  EXPECT_EQ(session->byteBudget.Held(oxnetwork::SessionByteBudget::kStreamCaches), 0u);
  // Registering late is still possible, but the packets have gone and nothing is delivered.
  Register(8);
  EXPECT_TRUE(delivered.empty());
}

// The packet header travels in the clear: once the session has a key, a
// plain packet is refused where its stream's sender enciphers, before it
// counts as the stream's next packet.
TEST_F(StreamManagerIncomingTest, APlainPacketOfAKeyedSessionIsRefusedUnlessItsTypeIsPlain) {
  struct Case {
    const char* name;
    bool keyed;
    std::int32_t type;
    bool taken;
  };
  // Types 25 and 26 are taken plain even with a key; type 14 is taken plain only as long as there
  // is none.
  const Case cases[] = {
      {"keyed", true, 14, false},
      {"keyed, VoIP control", true, 25, true},
      {"keyed, VoIP data", true, 26, true},
      {"no key yet", false, 14, true},
  };
  std::uint32_t streamId = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyed = c.keyed;
    delivered.clear();
    // A new stream for each case, so that number 1 is the next packet every time.
    ++streamId;
    Register(streamId, 1, true, c.type);
    Feed(Plain(streamId, 1, codec::kFlagLast, HelloCommand("plain").Serialize()));
    EXPECT_EQ(delivered.size(), c.taken ? 1u : 0u);
    // A refused packet leaves the last number at 0, so the sender's real packet 1 would still be
    // accepted.
    EXPECT_EQ(incoming->FindStream(streamId)->m_lastPacketNumber, c.taken ? 1u : 0u);
  }
  EXPECT_EQ(incoming->GetRefusedPlainPackets(), 1u);
}

// Packets handed in together (taken by the strand in one turn, their
// payloads deciphered side by side where they will be taken in order) read
// as each read alone: two streams interleaved, commands cut into several
// packets, a packet ahead of a missing one and the one it waits for, a
// repeat, a plain packet refused, a restart to a lower number with the
// packet after the old numbers waiting behind it, a stream's end with a
// packet after it, a stream registered in the middle of what came
// (inflating), and a packet of it that does not parse (enciphered under
// another key) with one after.
TEST_F(StreamManagerIncomingTest, PacketsHandedInTogetherReadAsEachAlone) {
  keyed = true;
  Register(5);
  Register(9);
  codec::StreamEncoder five(TestKey(), 5, 1);
  codec::StreamEncoder nine(TestKey(), 9, 1);
  codec::StreamEncoder eleven(TestKey(), 11, 2);
  const std::string longText(2500, 'L');
  std::vector<std::vector<Bytes>> f;
  for (const std::string& text : {longText, std::string("f1"), std::string("f2"), std::string("f3"),
                                  std::string("f4")}) {
    // Pieces of at most 700 bytes: the long text fills the numbers 1 to k, and f1 to f4 take k + 1
    // to k + 4 with one packet each.
    f.push_back(five.Encode(HelloCommand(text), 700));
  }
  std::vector<std::vector<Bytes>> n;
  for (const std::string& text : {std::string("n0"), longText + "n", std::string("n2")}) {
    n.push_back(nine.Encode(HelloCommand(text), 900));
  }
  ASSERT_GT(f[0].size(), 3u);
  ASSERT_GT(n[1].size(), 2u);
  // Posts without pumping. Calling Feed here would read every packet alone and defeat the test.
  const auto post = [&](const Bytes& body) { incoming->PostIncomingStreamCommand(Carrier(107, body)); };
  // All of it before the strand runs once.
  post(f[0][0]);
  post(n[0][0]);
  post(f[0][1]);
  post(n[1][0]);
  for (std::size_t i = 2; i < f[0].size(); ++i) post(f[0][i]);
  post(n[1][1]);
  const auto k = static_cast<std::uint32_t>(f[0].size());
  // Goes back to number 2 although k packets have been read; the reset flag allows it. The stream
  // now expects 3, so f1 with k + 1 has to wait.
  incoming->PostIncomingStreamCommand(Enciphered(5, 2, codec::kFlagCompressorReset | codec::kFlagLast,
                                                 HelloCommand("r").Serialize()));
  post(f[1][0]);  // number k + 1: waits behind the restart's 2
  // A restart to just before it: f1 follows on.
  incoming->PostIncomingStreamCommand(Enciphered(5, k, codec::kFlagCompressorReset | codec::kFlagLast,
                                                 HelloCommand("r2").Serialize()));
  post(f[3][0]);  // ahead of f[2]: waits
  // Number k + 2 closes the gap, so f2 and then the waiting f3 are read. Posted once more it is
  // behind the stream and counts as the one late packet.
  post(f[2][0]);
  post(f[2][0]);  // a repeat
  for (std::size_t i = 2; i < n[1].size(); ++i) post(n[1][i]);
  // Carries number k + 4, the same as f4. It is refused for being plain, without using the number
  // up, so f4 is still accepted after it.
  incoming->PostIncomingStreamCommand(Plain(5, k + 4, codec::kFlagLast, HelloCommand("forged").Serialize()));
  post(f[4][0]);
  // The end of the stream keeps its place among the packets: the long command posted before it is
  // delivered, n2 posted after it is not.
  incoming->StreamUnregistered(9);
  post(n[2][0]);  // after the stream's end
  incoming->StreamRegistered(*StreamManagerIncoming::ReadRegistration(Registration(11, 2)), sessionKey);
  incoming->StreamSubscribed(11, true);
  // Letters deflate does not shrink much: the command takes several packets.
  std::string noisy;
  // A fixed arithmetic sequence, so each run gives the same letters. x starts at 1, and 1 >> 16 is
  // 0, so the first letter is 'a'. The unsigned multiplication may wrap round, which is well
  // defined.
  for (std::uint32_t x = 1; noisy.size() < 600; x = x * 1103515245u + 12345u) {
    noisy.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  const std::vector<Bytes> e = eleven.Encode(HelloCommand(noisy), 60);
  ASSERT_GT(e.size(), 2u);
  for (const Bytes& packet : e) post(packet);
  codec::KeyBlock otherKey = TestKey();
  // One flipped bit is enough to make the payload decipher to something that does not inflate.
  otherKey[0] ^= 1;
  codec::StreamEncoder forger(otherKey, 11, 2);
  // Encodes and throws away as many one-packet commands as e has packets, so that the forger's
  // next packet has number e.size() + 1 and is in sequence for stream 11.
  for (std::size_t i = 0; i < e.size(); ++i) forger.Encode(HelloCommand("x"), 60000);
  post(forger.Encode(HelloCommand("forged"), 60000)[0]);
  post(eleven.Encode(HelloCommand("after"), 60000)[0]);  // dropped: the stream waits for a restart
  // A stream not subscribed yet: its packets wait, then read once it is.
  incoming->StreamRegistered(*StreamManagerIncoming::ReadRegistration(Registration(13)), sessionKey);
  codec::StreamEncoder thirteen(TestKey(), 13, 1);
  for (const char* text : {"t1", "t2"}) post(thirteen.Encode(HelloCommand(text))[0]);
  incoming->StreamSubscribed(13, true);
  // The single pump that works through everything posted above, registrations and stream ends
  // included.
  world.Pump();

  std::vector<std::wstring> texts;
  for (const oxhelper::BCommand& command : delivered) {
    texts.push_back(std::to_wstring(command.GetStreamId()) + L":" + TextOf(command));
  }
  const std::wstring longWide(longText.begin(), longText.end());
  // Commands are listed by when their last packet could be read, not by when they began: the long
  // one on stream 9 starts before r but ends after f3.
  const std::vector<std::wstring> expected{L"9:n0", L"5:" + longWide, L"5:r",  L"5:r2", L"5:f1", L"5:f2",
                                           L"5:f3", L"9:" + longWide + L"n",       L"5:f4",
                                           L"11:" + std::wstring(noisy.begin(), noisy.end()), L"13:t1", L"13:t2"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(incoming->GetRefusedPlainPackets(), 1u);
  EXPECT_EQ(incoming->GetLatePackets(), 1u);
  EXPECT_TRUE(incoming->FindStream(11)->m_waitingForRestart);
  // The packet that did not parse had this number; nothing after it has moved the stream on.
  EXPECT_EQ(incoming->FindStream(11)->m_lastPacketNumber, e.size() + 1);
  // Reached by f4, after the two restarts had set the number back to 2 and then to k.
  EXPECT_EQ(incoming->FindStream(5)->m_lastPacketNumber, k + 4);
}

TEST_F(StreamManagerIncomingTest, APacketForASessionThatHasGoneIsDropped) {
  auto gone = oxnetwork::OXSessionInformation::Create();
  int count = 0;
  auto orphan = StreamManagerIncoming::Create(gone, world.io, [&](oxhelper::BCommand&) { ++count; });
  // The test gives up its session while the half lives on. Posting must then neither throw nor
  // reach the callback.
  gone.reset();
  EXPECT_NO_THROW(orphan->PostIncomingStreamCommand(Plain(5, 1, codec::kFlagLast, HelloCommand().Serialize())));
  world.Pump();
  EXPECT_EQ(count, 0);
}

// Packets that arrive on the I/O threads while another thread registers and
// subscribes their stream: each is delivered once, in order, whichever way
// the registration and the anticipation interleave.
TEST(StreamManagerIncomingThreadsTest, PacketsRacingTheRegistrationArriveOnceAndInOrder) {
  StreamsWorld world;
  auto session = world.Session();
  std::mutex mutex;
  std::vector<std::wstring> texts;
  world.io.restart();
  // Keeps run() from returning while there is nothing to do, since both threads start before any
  // packet is posted.
  auto work = boost::asio::make_work_guard(world.io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { world.io.run(); });
  constexpr int kPackets = 12;
  // Twenty rounds, each with a new stream and a new half, give the race many chances to fall out
  // differently.
  for (std::uint32_t streamId = 20; streamId < 40; ++streamId) {
    {
      std::lock_guard lock(mutex);
      texts.clear();
    }
    StreamManagerIncoming::Environment environment;
    environment.timers = world.clock->Factory();
    auto incoming = StreamManagerIncoming::Create(
        session, world.io,
        [&](oxhelper::BCommand& command) {
          // The callback runs on one of the I/O threads while the test thread reads texts, so both
          // sides take the mutex.
          std::lock_guard lock(mutex);
          texts.push_back(command.GetParamString(0).second);
        },
        environment);
    codec::StreamEncoder encoder(TestKey(), streamId, 1);
    // Encoded before the registrar starts, so that the posts below run closely against the
    // registration and are not held up by the encoding.
    std::vector<oxhelper::CCommand> packets;
    for (int i = 0; i < kPackets; ++i) {
      const Bytes body = encoder.Encode(HelloCommand(std::to_string(i)))[0];
      packets.emplace_back(107, body.data(), static_cast<std::uint32_t>(body.size()));
    }
    std::thread registrar([&] {
      // Stream ID and compression are enough for ReadRegistration to accept it; source and type
      // are left out.
      oxhelper::BCommand registration(1);
      registration.AddParamUInt(3, streamId);
      registration.AddParamInt(105, 1);
      const codec::KeyBlock key = TestKey();
      incoming->StreamRegistered(*StreamManagerIncoming::ReadRegistration(registration),
                                 std::vector<std::uint8_t>(key.begin(), key.end()));
      incoming->StreamSubscribed(streamId, true);
    });
    for (const oxhelper::CCommand& packet : packets) incoming->PostIncomingStreamCommand(packet);
    registrar.join();
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return texts.size() >= static_cast<std::size_t>(kPackets);
    })) << streamId;
    std::lock_guard lock(mutex);
    // Eventually stops at twelve or more, so the exact count is checked afterwards, to catch a
    // packet delivered both from the anticipation and directly.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kPackets)) << streamId;
    for (int i = 0; i < kPackets; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_wstring(i)) << streamId;
    EXPECT_EQ(incoming->GetAnticipatedStreams(), 0u);
  }
  work.reset();
  world.io.stop();
  // The threads use texts and mutex by reference and must have finished before these go out of
  // scope. The restart makes the stopped context usable again.
  for (std::thread& thread : threads) thread.join();
  world.io.restart();
}

TEST(CPacketCacheTest, KeepsPacketsInOrderAndWarnsOncePerMinute) {
  LogCapture log;
  auto clock = std::make_shared<oxplatform::ManualClock>();
  // Replaces the clock for the whole process, so the previous one is put back at the end.
  auto previous = oxplatform::SetClock(clock);
  oxnetwork::CPacketCache cache;
  EXPECT_EQ(cache.FirstPacketNumber(), oxnetwork::CPacketCache::kEmpty);
  EXPECT_THROW(cache.Front(), oxhelper::CException);
  EXPECT_FALSE(cache.StartsWithStreamStart());

  const Bytes big(1'000'000, 0);
  auto packet = [&](std::uint32_t number, std::uint16_t flags, const Bytes& data) {
    codec::PacketHeader header;
    header.number = number;
    header.streamId = 4;
    header.flags = flags;
    const Bytes body = codec::WritePacket(header, data);
    return oxhelper::CCommand(107, body.data(), static_cast<std::uint32_t>(body.size()));
  };
  cache.Add(packet(3, 0, big));
  cache.Add(packet(1, codec::kFlagStreamStart, big));
  cache.Add(packet(3, 0, Bytes(4, 0)));  // replaces the first 3
  EXPECT_EQ(cache.GetCount(), 2u);
  // A packet counts with its 12-byte header: 1000012 for number 1, and 12 + 4 = 16 for the new
  // number 3. The size of the replaced one has been taken off.
  EXPECT_EQ(cache.GetTotalSize(), 1'000'012u + 16u);
  EXPECT_EQ(cache.FirstPacketNumber(), 1u);
  EXPECT_TRUE(cache.StartsWithStreamStart());

  // Counts over the whole log, so the numbers expected below are running totals: 1, still 1, then
  // 2.
  auto warnings = [&]() {
    int n = 0;
    for (const auto& [level, text] : log.Lines()) n += text.find(L"CPacketCache::Add(): size of Cache is") != std::wstring::npos;
    return n;
  };
  // Number 5 brings the total from 1000028 to 2000040 without a warning, number 6 to 3000052 with
  // one.
  cache.Add(packet(5, 0, big));
  cache.Add(packet(6, 0, big));
  EXPECT_EQ(warnings(), 1);
  EXPECT_TRUE(log.Contains(L"size of Cache is 3000052 (stream=4)", 200));
  // Exactly 60000 ms after the warning is still too soon; one millisecond more and the next Add
  // warns again.
  clock->AdvanceMilliseconds(60'000);
  cache.Add(packet(7, 0, big));
  EXPECT_EQ(warnings(), 1);
  clock->AdvanceMilliseconds(1);
  cache.Add(packet(8, 0, big));
  EXPECT_EQ(warnings(), 2);

  // The given number is included, so 1, 3 and 5 go and 6, 7 and 8 stay. Popping 6 leaves two
  // packets of 1000012 bytes.
  cache.DropUpTo(5);
  EXPECT_EQ(cache.FirstPacketNumber(), 6u);
  EXPECT_EQ(cache.PopFront().GetLength(), 1'000'012u);
  EXPECT_EQ(cache.GetTotalSize(), 2'000'024u);
  // Four bytes cannot hold the 12-byte header, so there is no number to file the packet under. It
  // is logged and the count stays at 2.
  cache.Add(oxhelper::CCommand(107, big.data(), 4));  // no readable header: kept nowhere
  EXPECT_TRUE(log.Contains(L"CPacketCache::Add invalid CCmd added", 300));
  EXPECT_EQ(cache.GetCount(), 2u);
  oxplatform::SetClock(previous);
}

}  // namespace
}  // namespace oxtest::streamstest::incoming_test
