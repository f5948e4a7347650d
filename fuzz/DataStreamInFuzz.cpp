// The receiving half of a session's data streams: one registration, then
// packets of the four data-stream types with the numbers, flags, bucket IDs,
// attached lengths and payloads the input gives. It fails on an exception
// that escapes the half, and when what the half holds for the partner passes
// its caps.
//
// In the sending mode (bit 7 of the options) the partner's own stream codec
// (the peer kit's, not the product's) cuts commands the input makes into
// packets, which arrive in the order the input chooses, some of them twice,
// then the rest in order. It fails, besides, when what the half delivers is
// not what was sent: every command once, in order, with its type, class and
// parameters byte for byte (and the stream's source and ID added), all of
// them once every packet arrived.
//
// Input: one byte of options (bit 0: compression 2, else 1; bit 1: a
// double-layered stream; bit 2: the session is keyed, so that plain packets
// are refused; bit 7: the sending mode), then packets, each: kind (bits 0-1
// the type 107, 116, 118, 119; bit 2 an unregistered stream ID from bits
// 3-7), flags (uint16), packet number step (int8, from the last number),
// bucket ID (uint16; 0xFFFF stands for 0xFFFFFFFF), attached length
// (uint16), payload length (uint8), then the payload.
//
// The sending mode's input after the options: the packet size (a byte, plus
// 13), a count of commands (a byte, 1 to 8), each command a type byte, a
// length byte and that many bytes (its parameter 1), then steps of two
// bytes: an operation (even: the packet waiting at the argument, modulo
// those waiting, arrives; odd: it arrives and waits on, to arrive again).
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "network/streams/StreamManagerIncoming.h"
#include "tests/network/streams/LegacyChannelWorld.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/peers/wire/WireBCommand.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace oxfuzz::data_stream_in_fuzz {

namespace {

constexpr std::uint16_t kTypes[4] = {107, 116, 118, 119};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void CheckCaps(oxnetwork::StreamManagerIncoming& incoming) {
  if (incoming.GetAnticipatedBytes() > oxnetwork::StreamManagerIncoming::kMaxAnticipatedBytes ||
      incoming.GetAnticipatedStreams() > oxnetwork::StreamManagerIncoming::kMaxAnticipatedStreams) {
    std::abort();
  }
  if (auto stream = incoming.FindStream(5)) {
    if (stream->m_cache->GetTotalSize() > oxnetwork::StreamManagerIncoming::kMaxStreamCacheBytes) std::abort();
    if (stream->m_layerParsers.size() > oxnetwork::StreamManagerIncoming::kBucketIdLimit) std::abort();
  }
}

std::vector<std::uint8_t> StreamKey() {
  std::vector<std::uint8_t> key(48);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

void Register(oxnetwork::StreamManagerIncoming& incoming, std::uint8_t options, bool doubleLayered) {
  oxhelper::BCommand registration(1);
  registration.SetCommandClass(6);
  registration.AddParamUInt(3, 5);
  registration.AddParamInt(105, (options & 1) ? 2 : 1);
  registration.AddParamBool(112, doubleLayered);
  incoming.StreamRegistered(*oxnetwork::StreamManagerIncoming::ReadRegistration(registration), StreamKey());
  incoming.StreamSubscribed(5, true);
}

// The delivered command is the sent one: its type, class and parameters,
// with the stream's ID (246) and source (248) added.
void CheckSame(oxhelper::BCommand& delivered, const oxtest::peers::WireBCommand& sent) {
  const oxhelper::ByteArrayTuple bytes = delivered.Serialize();
  std::optional<oxtest::peers::WireBCommand> read = oxtest::peers::WireBCommand::Parse(bytes.second.get(), bytes.first);
  Check(read.has_value());
  Check(read->GetUInt(246) == 5u);
  read->params.erase(246);
  read->params.erase(248);
  Check(read->type == sent.type && read->params == sent.params);
}

// The sending mode (see the top).
void RunSending(oxtest::streamstest::StreamsWorld& world, const std::uint8_t* data, std::size_t size) {
  namespace codec = oxtest::peers::streamcodec;
  const std::uint8_t options = data[0];
  if (size < 3) return;
  const std::size_t packetSize = 13 + data[1];
  const std::size_t count = data[2] % 8 + 1;
  std::size_t at = 3;
  std::vector<oxtest::peers::WireBCommand> sent;
  while (sent.size() < count && size - at >= 2) {
    oxtest::peers::WireBCommand command(data[at], 4);
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    command.params[1].assign(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    sent.push_back(std::move(command));
  }
  const bool keyed = (options & 4) != 0;
  codec::KeyBlock key{};
  const std::vector<std::uint8_t> streamKey = StreamKey();
  std::copy(streamKey.begin(), streamKey.end(), key.begin());
  codec::StreamEncoder encoder(key, 5, (options & 1) ? 2 : 1, keyed);
  std::deque<codec::Bytes> waiting;
  for (const auto& command : sent) {
    for (codec::Bytes& packet : encoder.Encode(command, packetSize)) waiting.push_back(std::move(packet));
  }

  auto session = world.Session();
  std::vector<oxhelper::BCommand> delivered;
  oxnetwork::StreamManagerIncoming::Environment environment;
  environment.timers = world.clock->Factory();
  environment.sessionKeyed = [keyed] { return keyed; };
  auto incoming = oxnetwork::StreamManagerIncoming::Create(
      session, world.io, [&](oxhelper::BCommand& command) { delivered.push_back(command); }, environment);
  Register(*incoming, options, false);
  world.Pump();
  const auto checkDelivered = [&] {
    Check(delivered.size() <= sent.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) CheckSame(delivered[i], sent[i]);
  };
  const auto arrive = [&](std::size_t index, bool stays) {
    const codec::Bytes packet = waiting[index];
    if (!stays) waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(index));
    incoming->PostIncomingStreamCommand(oxhelper::CCommand(107, packet.data(), static_cast<std::uint32_t>(packet.size())));
    world.Pump();
    checkDelivered();
  };
  for (int steps = 0; steps < 256 && size - at >= 2 && !waiting.empty(); ++steps, at += 2)
    arrive(data[at + 1] % waiting.size(), (data[at] & 1) != 0);
  while (!waiting.empty()) arrive(0, false);
  Check(delivered.size() == sent.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::legacytest::PlatformClockScope platformClock;
  static oxtest::streamstest::StreamsWorld world;
  if (size < 1 || size > 65536) return 0;
  if (data[0] & 0x80) {
    RunSending(world, data, size);
    world.sessions->manager->ClearSessionTable();
    world.gui->ClearReceived();
    return 0;
  }
  {
    auto session = world.Session();
    std::size_t delivered = 0;
    oxnetwork::StreamManagerIncoming::Environment environment;
    environment.timers = world.clock->Factory();
    environment.sessionKeyed = [keyed = (data[0] & 4) != 0] { return keyed; };
    auto incoming = oxnetwork::StreamManagerIncoming::Create(
        session, world.io, [&](oxhelper::BCommand&) { ++delivered; }, environment);
    Register(*incoming, data[0], (data[0] & 2) != 0);
    world.Pump();

    std::size_t at = 1;
    std::uint32_t number = 0;
    while (size - at >= 9) {
      const std::uint8_t kind = data[at];
      const std::uint16_t type = kTypes[kind & 3];
      const std::uint32_t streamId = (kind & 4) ? 100u + (kind >> 3) : 5u;
      const auto flags = static_cast<std::uint16_t>(data[at + 1] | (data[at + 2] << 8));
      number += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(data[at + 3])));
      const auto bucket16 = static_cast<std::uint16_t>(data[at + 4] | (data[at + 5] << 8));
      const std::uint32_t bucketId = bucket16 == 0xFFFF ? 0xFFFFFFFFu : bucket16;
      const auto attached = static_cast<std::uint16_t>(data[at + 6] | (data[at + 7] << 8));
      const std::size_t payloadLength = std::min<std::size_t>(data[at + 8], size - at - 9);
      at += 9;
      std::vector<std::uint8_t> body;
      const std::uint32_t headerSize = type == 107 ? 12 : type == 118 ? 16 : type == 116 ? 20 : 24;
      Put16(body, static_cast<std::uint16_t>(headerSize));
      Put16(body, flags);
      Put32(body, number);
      Put32(body, streamId);
      if (type == 116 || type == 119) {
        Put32(body, bucketId);
        Put32(body, number);
      }
      if (type == 118 || type == 119) Put32(body, attached);
      body.insert(body.end(), data + at, data + at + payloadLength);
      at += payloadLength;
      incoming->PostIncomingStreamCommand(oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size())));
      world.Pump();
      CheckCaps(*incoming);
    }
    (void)delivered;
  }
  world.sessions->manager->ClearSessionTable();
  world.gui->ClearReceived();
  return 0;
}

}  // namespace oxfuzz::data_stream_in_fuzz
