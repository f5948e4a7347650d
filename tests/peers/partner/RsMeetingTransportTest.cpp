// The partner's remote-support stream on the meeting, against a device played
// by the peer kit itself: the device's stream registrations as meeting
// broadcasts, its data packets made by the kit's encoder, the partner's
// frames read back with the kit's decoder.
#include "tests/peers/partner/RsMeetingTransport.h"

#include "tests/peers/partner/RsPartnerScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::rs_meeting_transport_test {
namespace {

using oxhelper::BCommand;
using peers::MeetingParticipant;
using peers::RsMeetingTransport;
using peers::WireBCommand;
using peers::WireParticipant;
namespace codec = peers::streamcodec;

constexpr std::chrono::milliseconds kBound{10000};
constexpr std::chrono::milliseconds kNow{0};
constexpr WireParticipant kDevice{77, 1};
constexpr WireParticipant kPartner{77, 9};

codec::KeyBlock Key() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return key;
}

BCommand Rs(std::uint8_t type) {
  BCommand command(type);
  command.SetCommandClass(12);
  return command;
}

WireBCommand Wire(const BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  return *WireBCommand::Parse(bytes.second.get(), bytes.first);
}

// Commands compared by their wire form.
std::vector<peers::WireBytesT> Forms(const std::vector<WireBCommand>& commands) {
  std::vector<peers::WireBytesT> forms;
  for (const WireBCommand& command : commands) forms.push_back(command.Serialize());
  return forms;
}
std::vector<peers::WireBytesT> Forms(const std::vector<BCommand>& commands) {
  std::vector<peers::WireBytesT> forms;
  for (const BCommand& command : commands) forms.push_back(Wire(command).Serialize());
  return forms;
}

// The device side: registers its streams, sends on them, and reads what the
// partner sent on its own streams. As the meeting, it answers the partner's
// registrations with IDs from 60 on (none when `answers` is false).
class Device {
 public:
  explicit Device(bool answers = true, std::size_t maxPacket = codec::kDefaultMaxPacket)
      : answers_(answers),
        participant(std::make_shared<MeetingParticipant>(Options(maxPacket),
                                                         [this](std::uint8_t type, const peers::WireBytesT& body) {
                                                           FromPartner(type, body);
                                                         })),
        transport(participant) {}

  static MeetingParticipant::Options Options(std::size_t maxPacket = codec::kDefaultMaxPacket) {
    MeetingParticipant::Options options;
    options.self = kPartner;
    options.key = Key();
    options.maxPacket = maxPacket;
    return options;
  }

  // `shape` sets the descriptor's flags (automatic subscription, private).
  void Register(std::uint32_t id, std::int32_t type, std::uint32_t compression, WireParticipant source = kDevice,
                void (*shape)(peers::WireStreamDescriptor&) = nullptr) {
    peers::WireStreamDescriptor descriptor;
    descriptor.streamId = id;
    descriptor.source = source;
    descriptor.type = type;
    descriptor.opaque = compression;
    if (shape) shape(descriptor);
    participant->FromDevice(peers::kWireMeetingControl, peers::WireMeetingControlBody(peers::WireRegisterStream(descriptor)));
    compression_[id] = compression;
  }
  void Close(std::uint32_t id) {
    participant->FromDevice(peers::kWireMeetingControl,
                            peers::WireMeetingControlBody(peers::WireCloseStream(kDevice, id)));
  }
  // The command on the stream, in packets of at most `maxPacket` bytes.
  void SendOn(std::uint32_t id, const BCommand& command, std::size_t maxPacket = 1400) {
    for (const codec::Bytes& packet : Packets(id, command, maxPacket)) Feed(packet);
  }
  // The packets of the command on the stream, not sent yet.
  std::vector<codec::Bytes> Packets(std::uint32_t id, const BCommand& command, std::size_t maxPacket) {
    std::unique_ptr<codec::StreamEncoder>& encoder = encoders_[id];
    if (!encoder) encoder = std::make_unique<codec::StreamEncoder>(Key(), id, compression_[id]);
    return encoder->Encode(Wire(command), maxPacket);
  }
  void Feed(const codec::Bytes& packet) { participant->FromDevice(peers::kWireDataStream, packet); }

  // The ID the meeting gave the partner's own stream of the type; 0 when none.
  std::uint32_t PartnerStream(std::int32_t type) {
    std::lock_guard lock(mutex_);
    const auto found = partnerStreams_.find(type);
    return found == partnerStreams_.end() ? 0 : found->second;
  }

  std::vector<std::pair<std::uint8_t, peers::WireBytesT>> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<WireBCommand> MeetingCommandsSent() {
    std::vector<WireBCommand> commands;
    for (const auto& [type, body] : Frames()) {
      if (type != peers::kWireMeetingControl) continue;
      if (auto command = peers::ReadWireMeetingControlBody(body)) commands.push_back(*command);
    }
    return commands;
  }
  // What the partner sent on its stream, decoded from its first packet.
  std::vector<WireBCommand> Sent(std::uint32_t id) {
    codec::StreamDecoder decoder(Key(), 1);
    std::vector<WireBCommand> commands;
    for (const auto& [type, body] : Frames()) {
      if (type != peers::kWireDataStream) continue;
      const auto packet = codec::ReadPacket(type, body);
      if (!packet || packet->header.streamId != id) continue;
      const auto read = decoder.Decode(type, body);
      EXPECT_TRUE(read) << "a packet of stream " << id << " does not read";
      if (read) commands.insert(commands.end(), read->begin(), read->end());
    }
    return commands;
  }

  const bool answers_;
  std::shared_ptr<MeetingParticipant> participant;
  RsMeetingTransport transport;

 private:
  void FromPartner(std::uint8_t type, const peers::WireBytesT& body) {
    std::optional<WireBCommand> answer;
    {
      std::lock_guard lock(mutex_);
      frames_.emplace_back(type, body);
      if (!answers_ || type != peers::kWireMeetingControl) return;
      std::optional<WireBCommand> command = peers::ReadWireMeetingControlBody(body);
      if (!command || command->type != peers::kWireMeetingRegisterStream) return;
      const std::optional<peers::WireStreamDescriptor> descriptor = peers::ReadWireRegisterStream(*command);
      if (!descriptor) return;
      const std::uint32_t id = nextId_++;
      partnerStreams_[descriptor->type] = id;
      answer = *command;
      answer->SetUInt(peers::kWireMeetingStreamId, id);
      answer->SetUInt(peers::kWireMeetingError, 0);
      answer->SetUInt(MeetingParticipant::kAnswered, *command->GetUInt(MeetingParticipant::kCommandNumber));
      answer->params.erase(MeetingParticipant::kCommandNumber);
    }
    participant->FromDevice(peers::kWireMeetingControl, peers::WireMeetingControlBody(*answer));
  }

  std::mutex mutex_;
  std::uint32_t nextId_ = 60;
  std::map<std::int32_t, std::uint32_t> partnerStreams_;
  std::vector<std::pair<std::uint8_t, peers::WireBytesT>> frames_;
  std::map<std::uint32_t, std::uint32_t> compression_;
  std::map<std::uint32_t, std::unique_ptr<codec::StreamEncoder>> encoders_;
};

TEST(RsMeetingTransport, NothingGoesBeforeTheDeviceRegisteredItsStreamThenItsSubscriptionNamesTheLearnedId) {
  Device device;
  EXPECT_FALSE(device.transport.Subscribe(14));
  EXPECT_FALSE(device.transport.AwaitStream(14, kNow));
  // The partner's own stream 14, as the meeting broadcasts it back, is not the device's.
  device.Register(3, 14, 1, kPartner);
  EXPECT_FALSE(device.transport.AwaitStream(14, kNow));
  EXPECT_TRUE(device.Frames().empty());

  // Registered by the device while the partner waits for it.
  std::thread registering([&] { device.Register(41, 14, 1); });
  EXPECT_EQ(device.transport.AwaitStream(14, kBound), 41u);
  registering.join();
  const std::optional<std::uint32_t> number = device.transport.Subscribe(14);
  ASSERT_TRUE(number);
  const std::vector<WireBCommand> sent = device.MeetingCommandsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Class(), peers::kWireMeetingClass);
  EXPECT_EQ(sent[0].type, peers::kWireMeetingSubscribeStream);
  EXPECT_EQ(sent[0].GetUInt(peers::kWireMeetingStreamId), 41u);
  EXPECT_EQ(sent[0].GetUInt(peers::kWireMeetingError), 0u);
  EXPECT_EQ(peers::WireGetBool(sent[0], peers::kWireMeetingFlag), true);
  EXPECT_EQ(peers::WireGetParticipant(sent[0], peers::kWireMeetingSource), kPartner);
  EXPECT_EQ(sent[0].GetUInt(MeetingParticipant::kCommandNumber), *number);
}

// The meeting delivers an auto-subscribed stream to every participant and a
// private stream to its target unasked, and refuses a subscription to either
// (already subscribed; not for a private stream): the partner asks for
// neither, and for any other stream once.
TEST(RsMeetingTransport, ItSubscribesOnlyWhatTheMeetingDoesNotDeliverUnaskedAndOnce) {
  Device device;
  device.Register(9, RsMeetingTransport::kFileStream, 1, kDevice,
                  [](peers::WireStreamDescriptor& d) { d.autoSubscribe = true; });
  device.Register(11, RsMeetingTransport::kPrivateStream, 1, kDevice,
                  [](peers::WireStreamDescriptor& d) { d.privateStream = true; });
  device.Register(21, RsMeetingTransport::kScreenshotStream, 1);
  ASSERT_EQ(device.transport.AwaitStream(RsMeetingTransport::kScreenshotStream, kBound), 21u);
  for (int round = 0; round < 3; ++round) {
    for (const std::int32_t type : {RsMeetingTransport::kFileStream, RsMeetingTransport::kPrivateStream,
                                    RsMeetingTransport::kScreenshotStream}) {
      EXPECT_TRUE(device.transport.Subscribe(type)) << type;
    }
  }
  const std::vector<WireBCommand> sent = device.MeetingCommandsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, peers::kWireMeetingSubscribeStream);
  EXPECT_EQ(sent[0].GetUInt(peers::kWireMeetingStreamId), 21u);

  // A stream registered anew is a stream to subscribe anew.
  device.Close(21);
  device.Register(22, RsMeetingTransport::kScreenshotStream, 1);
  ASSERT_EQ(device.transport.AwaitStream(RsMeetingTransport::kScreenshotStream, kBound), 22u);
  EXPECT_TRUE(device.transport.Subscribe(RsMeetingTransport::kScreenshotStream));
  const std::vector<WireBCommand> again = device.MeetingCommandsSent();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].GetUInt(peers::kWireMeetingStreamId), 22u);
}

// The partner's commands go on a stream of its own, registered once per kind
// with automatic subscription, so that the meeting subscribes the device: a
// meeting gives a stream's data to its subscribers only, never back to its
// source. Without the meeting's answer nothing is sent.
TEST(RsMeetingTransport, ThePartnerOffersItsOwnStreamOfEachKindOnceAndSendsOnIt) {
  {
    SCOPED_TRACE("unanswered");
    Device device(false);
    device.Register(41, 14, 1);
    EXPECT_FALSE(device.transport.Offer(14, kNow));
    EXPECT_TRUE(device.Sent(41).empty());
  }
  Device device;
  device.Register(41, 14, 1);
  ASSERT_TRUE(device.transport.Send(Rs(1)));
  ASSERT_TRUE(device.transport.Send(Rs(3)));
  EXPECT_EQ(device.transport.Offer(14, kNow), device.PartnerStream(14));
  const std::vector<WireBCommand> registrations = device.MeetingCommandsSent();
  ASSERT_EQ(registrations.size(), 1u);
  const std::optional<peers::WireStreamDescriptor> descriptor = peers::ReadWireRegisterStream(registrations[0]);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->type, 14);
  EXPECT_EQ(descriptor->source, kPartner);
  EXPECT_TRUE(descriptor->autoSubscribe);
  EXPECT_FALSE(descriptor->privateStream);
  EXPECT_EQ(Forms(device.Sent(device.PartnerStream(14))), Forms(std::vector<BCommand>{Rs(1), Rs(3)}));
  EXPECT_TRUE(device.Sent(41).empty());
}

// Each command takes the partner's stream of its kind.
TEST(RsMeetingTransport, EachCommandTravelsOnThePartnersStreamOfItsKind) {
  Device device;

  BCommand request = Rs(1);
  request.AddParamInt(1, 2);
  request.AddParamUInt64(2, 0x3F);
  BCommand chat(6);
  chat.SetCommandClass(4);
  chat.AddParamString(0, L"hello");
  BCommand clipboard(11);
  clipboard.SetCommandClass(4);
  clipboard.AddParamString(0, L"copied");
  BCommand otherModuleCommand(9);
  otherModuleCommand.SetCommandClass(4);
  // The file-transfer client's session request, its end and a chunk.
  BCommand fileSession(200);
  fileSession.SetCommandClass(4);
  fileSession.AddParamUInt(36, 7);
  BCommand fileEnd(255);
  fileEnd.SetCommandClass(4);
  BCommand fileChunk(63);
  fileChunk.SetCommandClass(4);
  fileChunk.AddParamUInt(2, 9);
  for (const BCommand* command :
       {&request, &chat, &fileSession, &clipboard, &otherModuleCommand, &fileChunk, &fileEnd}) {
    EXPECT_TRUE(device.transport.Send(*command));
  }
  EXPECT_EQ(Forms(device.Sent(device.PartnerStream(14))), Forms(std::vector<BCommand>{request, otherModuleCommand}));
  EXPECT_EQ(Forms(device.Sent(device.PartnerStream(15))), Forms(std::vector<BCommand>{clipboard}));
  EXPECT_EQ(Forms(device.Sent(device.PartnerStream(22))), Forms(std::vector<BCommand>{chat}));
  EXPECT_EQ(Forms(device.Sent(device.PartnerStream(6))), Forms(std::vector<BCommand>{fileSession, fileChunk, fileEnd}));
}

// A large command of the partner (a file's chunk) goes in packets of the
// size the partner was given (the largest a carrier command holds among
// them), none larger, and reads back whole.
TEST(RsMeetingTransport, ThePartnersPacketsAreOfTheSizeItWasGiven) {
  for (const std::size_t maxPacket : {codec::kDefaultMaxPacket, std::size_t{32768}}) {
    SCOPED_TRACE(maxPacket);
    Device device(true, maxPacket);
    BCommand chunk(63);
    chunk.SetCommandClass(4);
    const std::string data(200000, 'c');
    chunk.AddParam(1, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ASSERT_TRUE(device.transport.Send(chunk));
    std::size_t largest = 0;
    std::size_t packets = 0;
    for (const auto& [type, body] : device.Frames()) {
      if (type != peers::kWireDataStream) continue;
      largest = std::max(largest, body.size());
      ++packets;
    }
    EXPECT_EQ(largest, maxPacket);
    // Every packet full but the last (12 bytes of each are its header).
    const std::size_t wireForm = chunk.Serialize().first;
    EXPECT_EQ(packets, (wireForm + maxPacket - 12 - 1) / (maxPacket - 12));
    EXPECT_EQ(Forms(device.Sent(device.PartnerStream(RsMeetingTransport::kFileStream))),
              Forms(std::vector<BCommand>{chunk}));
  }
}

// The device's commands come back whole and in the order they came, across
// its streams and cut into many packets; the partner's own stream and data of
// an unknown stream are not the device's answers.
TEST(RsMeetingTransport, TheDevicesCommandsArriveWholeAndInOrderAcrossItsStreams) {
  Device device;
  device.Register(41, 14, 3);
  device.Register(43, 22, 1);
  device.Register(50, 16, 1, kPartner);

  BCommand answer = Rs(2);
  answer.AddParamInt(1, 2);
  answer.AddParamUInt64(2, 0x3F);
  BCommand deviceInfo = Rs(16);
  const std::string text(5000, 'x');
  deviceInfo.AddParam(1, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  BCommand chat(6);
  chat.SetCommandClass(4);
  chat.AddParamString(0, L"from the device");
  device.SendOn(50, Rs(99));
  device.SendOn(41, answer);
  device.SendOn(43, chat);
  device.SendOn(41, deviceInfo, 200);
  device.SendOn(60, Rs(98));

  std::vector<BCommand> received;
  while (auto next = device.transport.Receive(kNow)) received.push_back(*next);
  EXPECT_EQ(Forms(received), Forms(std::vector<BCommand>{answer, chat, deviceInfo})) << device.transport.Failure();
  EXPECT_TRUE(device.transport.Failure().empty());

  // A command that comes while the partner waits ends the wait.
  std::thread sending([&] { device.SendOn(41, Rs(13)); });
  const std::optional<BCommand> late = device.transport.Receive(kBound);
  sending.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->GetCommandType(), 13);
}

// The device's packets are read in the order of their numbers, as a
// receiving stream reads them: once the session switched its carrier, what
// the new path carries may overtake what the old one still carried. Packets
// ahead of a missing one wait for it (on a compressed stream too), a repeat
// is dropped; a stream whose gap stays open while more than the bound waits
// is reported.
TEST(RsMeetingTransport, PacketsThatOvertookAnEarlierOneWaitForIt) {
  Device device;
  device.Register(41, 14, 3);
  device.Register(43, 22, 1);
  BCommand big = Rs(4);
  // Bytes that do not compress: the command takes several packets.
  std::vector<std::uint8_t> noise(3000);
  std::uint32_t state = 7;
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  big.AddParam(1, noise.data(), noise.size());
  std::vector<codec::Bytes> packets = device.Packets(41, big, 120);
  for (const std::uint8_t type : {16, 58}) {
    for (codec::Bytes& packet : device.Packets(41, Rs(type), 1400)) packets.push_back(std::move(packet));
  }
  ASSERT_GT(packets.size(), 3u);
  // The first, then all but the second (the last ones first), the first
  // again, and at last the second.
  device.Feed(packets[0]);
  for (std::size_t i = packets.size() - 1; i >= 2; --i) device.Feed(packets[i]);
  device.Feed(packets[0]);
  EXPECT_FALSE(device.transport.Receive(kNow)) << "nothing reads before the missing packet";
  device.Feed(packets[1]);
  std::vector<BCommand> received;
  while (auto next = device.transport.Receive(kNow)) received.push_back(*next);
  EXPECT_EQ(Forms(received), Forms(std::vector<BCommand>{big, Rs(16), Rs(58)}));
  EXPECT_TRUE(device.transport.Failure().empty()) << device.transport.Failure();

  // The chat stream's first packet goes missing and more than the bound come after it.
  BCommand chat(6);
  chat.SetCommandClass(4);
  chat.AddParam(1, std::vector<std::uint8_t>(40000, 0x44).data(), 40000);
  const std::vector<codec::Bytes> many = device.Packets(43, chat, 32);
  ASSERT_GT(many.size(), RsMeetingTransport::kMaxWaitingPackets + 1);
  for (std::size_t i = 1; i < many.size(); ++i) device.Feed(many[i]);
  EXPECT_FALSE(device.transport.Receive(kNow));
  EXPECT_NE(device.transport.Failure().find("stream 43: more than 1024 packets wait for packet 1"), std::string::npos)
      << device.transport.Failure();
}

// A caller that listens while another thread queues its own commands (the
// full partner's thread) is woken to send them instead of listening out its
// time; what came is still taken first, and a wake counted before the caller
// looked at its queue is not lost.
TEST(RsMeetingTransport, AWakeEndsTheWaitOfAListeningCallerButNotBeforeWhatCame) {
  constexpr std::chrono::hours kLongerThanTheTest{1};
  Device device;
  device.Register(41, 14, 1);

  // Woken before the wait: it ends at once, after the command that came.
  device.SendOn(41, Rs(13));
  std::uint64_t wakes = device.transport.Wakes();
  device.transport.Wake();
  const std::optional<BCommand> came = device.transport.ReceiveUnlessWoken(kLongerThanTheTest, wakes);
  ASSERT_TRUE(came);
  EXPECT_EQ(came->GetCommandType(), 13);
  EXPECT_FALSE(device.transport.ReceiveUnlessWoken(kLongerThanTheTest, wakes));

  // Woken from another thread while it waits.
  wakes = device.transport.Wakes();
  auto waiting = std::async(std::launch::async,
                            [&] { return device.transport.ReceiveUnlessWoken(kLongerThanTheTest, wakes); });
  device.transport.Wake();
  const bool woken = waiting.wait_for(kBound) == std::future_status::ready;
  // Else a command of the device ends the wait, so that the test ends.
  if (!woken) device.SendOn(41, Rs(14));
  EXPECT_TRUE(woken);
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(device.transport.Failure().empty());
}

// A packet that does not read is reported, not passed over: what follows on
// its stream would be read out of step.
TEST(RsMeetingTransport, AnUnreadablePacketIsReportedNotPassedOver) {
  struct Case {
    const char* name;
    codec::Bytes body;
    const char* failure;
  };
  codec::PacketHeader header;
  header.number = 1;
  header.streamId = 41;
  header.flags = codec::kFlagStreamStart | codec::kFlagLast;
  // A zlib stream of the compressed stream 42 that is none.
  codec::PacketHeader compressed = header;
  compressed.streamId = 42;
  const Case cases[] = {
      {"shorter than its header", {12, 0, 0, 0, 1}, "a data packet of the device does not read"},
      {"not inflatable", codec::WritePacket(compressed, codec::Bytes(40, 0xEE)), "stream 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    device.Register(41, 14, 1);
    device.Register(42, 15, 2);
    device.participant->FromDevice(peers::kWireDataStream, c.body);
    device.SendOn(41, Rs(2));
    EXPECT_FALSE(device.transport.Receive(kBound));
    EXPECT_NE(device.transport.Failure().find(c.failure), std::string::npos) << device.transport.Failure();
  }
}

// What came is read a part at a time, and a command is handed out once its
// part was read, not after all that came with it was deciphered and read: a
// file's chunk waits for its own packets only. Seen from the caller: the
// commands before a packet that does not read, further on in the same take,
// still come out, and the failure is reported once the caller reaches it.
TEST(RsMeetingTransport, ACommandIsHandedOutOnceItsPartOfWhatCameIsRead) {
  Device device;
  device.Register(41, 14, 1);
  BCommand big = Rs(4);
  big.AddParam(1, std::vector<std::uint8_t>(200 * RsMeetingTransport::kTakePart, 0x5A).data(),
               200 * RsMeetingTransport::kTakePart);
  device.SendOn(41, Rs(2));
  const std::vector<codec::Bytes> packets = device.Packets(41, big, 100);
  ASSERT_GT(packets.size(), 2 * RsMeetingTransport::kTakePart);
  for (const codec::Bytes& packet : packets) device.Feed(packet);
  // A part's worth of another stream's data, which nobody reads, and then the packet that does not read.
  for (std::size_t i = 0; i < RsMeetingTransport::kTakePart; ++i) device.SendOn(60, Rs(98));
  device.participant->FromDevice(peers::kWireDataStream, codec::Bytes{12, 0, 0, 0, 1});

  const std::optional<BCommand> first = device.transport.Receive(kNow);
  ASSERT_TRUE(first) << device.transport.Failure();
  EXPECT_EQ(first->GetCommandType(), 2);
  EXPECT_TRUE(device.transport.Failure().empty()) << "read no further than the part that made the command";
  const std::optional<BCommand> second = device.transport.Receive(kNow);
  ASSERT_TRUE(second) << device.transport.Failure();
  EXPECT_EQ(Forms(std::vector<BCommand>{*second}), Forms(std::vector<BCommand>{big}));
  EXPECT_FALSE(device.transport.Receive(kNow));
  EXPECT_NE(device.transport.Failure().find("a data packet of the device does not read"), std::string::npos)
      << device.transport.Failure();
}

// A new beginning of the device's stream (flag 0x04: its compressor starts
// again, as after a transfer it cut short) voids what came before: a command
// begun and never ended there is dropped, and what follows reads.
TEST(RsMeetingTransport, ANewBeginningOfTheStreamReadsAfterACommandCutShort) {
  const codec::KeyBlock key{};
  WireBCommand big(63, 4);
  // Bytes that do not compress: the command takes several packets either way.
  codec::Bytes noise(5000);
  std::uint32_t state = 105;
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  big.params[4] = noise;
  WireBCommand next(205, 4);
  next.SetUInt(36, 7);
  for (const std::uint32_t compression : {1u, 2u}) {
    SCOPED_TRACE(compression);
    codec::StreamDecoder decoder(key, compression);
    codec::StreamEncoder before(key, 41, compression);
    const std::vector<codec::Bytes> cut = before.Encode(big, 1400);
    ASSERT_GT(cut.size(), 1u);
    ASSERT_TRUE(decoder.Decode(peers::kWireDataStream, cut[0]));
    codec::StreamEncoder again(key, 41, compression);
    std::vector<codec::Bytes> anew = again.Encode(next, 1400);
    ASSERT_EQ(anew.size(), 1u);
    std::optional<codec::Packet> packet = codec::ReadPacket(peers::kWireDataStream, anew[0]);
    ASSERT_TRUE(packet);
    packet->header.flags |= codec::kFlagCompressorReset;
    const std::optional<std::vector<WireBCommand>> read =
        decoder.Decode(peers::kWireDataStream, codec::WritePacket(packet->header, packet->payload));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].type, 205);
    EXPECT_EQ((*read)[0].GetUInt(36), std::optional<std::uint32_t>(7u));
  }
}

// A transport told to release what it read leaves the participant's record
// without the device's data packets it took, neither their bytes nor their
// entries (a partner that fetches a large file holds no second copy of it,
// nor a record growing with every packet); the record still counts them,
// its meeting commands stay, and every command still arrives whole.
TEST(RsMeetingTransport, WhatItReadIsReleasedWhenToldSo) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release);
    Device device;
    device.transport.ReleaseWhatIsRead(release);
    device.Register(41, 14, 1);
    BCommand big = Rs(17);
    big.AddParam(4, std::vector<std::uint8_t>(20000, 0x33).data(), 20000);
    device.SendOn(41, big);
    device.SendOn(41, Rs(2));
    const std::optional<BCommand> first = device.transport.Receive(kBound);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetParam(4).first, 20000u);
    std::size_t held = 0;
    std::size_t entries = 0;
    std::size_t meeting = 0;
    for (const MeetingParticipant::Received& received : device.participant->Commands()) {
      if (received.data) held += received.body.size() + received.data->payload.size();
      if (received.data) ++entries;
      if (received.meeting) ++meeting;
    }
    EXPECT_EQ(meeting, 1u);
    if (release) {
      EXPECT_EQ(held, 0u);
      EXPECT_EQ(entries, 0u);
    } else {
      EXPECT_GT(held, 20000u);
    }
    const std::size_t count = device.participant->CommandCount();
    EXPECT_GT(count, 16u);
    device.SendOn(41, Rs(3));
    EXPECT_EQ(device.participant->CommandCount(), count + 1);
    const std::optional<BCommand> second = device.transport.Receive(kBound);
    const std::optional<BCommand> third = device.transport.Receive(kBound);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->GetCommandType(), 2);
    EXPECT_EQ(third->GetCommandType(), 3);
    // A stream registered after the take is still found.
    device.Register(43, 22, 1);
    EXPECT_EQ(device.transport.AwaitStream(22, kBound), std::optional<std::uint32_t>(43u));
  }
}

// The partner's script over the meeting: its requests on stream 14, the
// device's answers taken in order.
TEST(RsMeetingTransport, ThePartnersScriptRunsOverIt) {
  Device device;
  device.Register(41, 14, 1);
  BCommand answer = Rs(2);
  answer.AddParamInt(1, 1);
  answer.AddParamUInt64(2, 0x10);
  BCommand offered = Rs(4);
  offered.AddParamVectorOfInt(1, {0, 3, 4, 13});
  offered.AddParamVectorOfINT64(2, {1, 1, 1, 1});
  device.SendOn(41, answer);
  device.SendOn(41, offered);

  peers::RsPartnerScript::Options options;
  options.version = 1;
  options.stopAfter = peers::RsPartnerScript::Step::Discovery;
  options.wait = kBound;
  peers::RsPartnerScript script(device.transport, options);
  ASSERT_TRUE(script.Run()) << script.Failure();
  EXPECT_EQ(script.ReceivedTypes(), (std::vector<int>{2, 4}));
  const std::vector<WireBCommand> sent = device.Sent(device.PartnerStream(14));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 1);
  EXPECT_EQ(sent[0].Class(), 12);
  EXPECT_EQ(sent[1].type, 3);
}

}  // namespace
}  // namespace oxtest::rs_meeting_transport_test
