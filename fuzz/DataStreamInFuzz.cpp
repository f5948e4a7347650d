// The receiving half of a session's data streams: one registration, then
// packets of the four data-stream types with the numbers, flags, bucket IDs,
// attached lengths and payloads the input gives. It fails on an exception
// that escapes the half, and when what the half holds for the partner passes
// its caps.
//
// Input: one byte of options (bit 0: compression 2, else 1; bit 1: a
// double-layered stream; bit 2: the session is keyed, so that plain packets
// are refused), then packets, each: kind (bits 0-1 the type 107,
// 116, 118, 119; bit 2 an unregistered stream ID from bits 3-7), flags
// (uint16), packet number step (int8, from the last number), bucket ID
// (uint16; 0xFFFF stands for 0xFFFFFFFF), attached length (uint16), payload
// length (uint8), then the payload.
#include "fuzz/FuzzSupport.h"

#include "network/streams/StreamManagerIncoming.h"
#include "tests/network/streams/LegacyChannelWorld.h"
#include "tests/network/streams/StreamsWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::legacytest::PlatformClockScope platformClock;
  static oxtest::streamstest::StreamsWorld world;
  if (size < 1 || size > 65536) return 0;
  {
    auto session = world.Session();
    std::size_t delivered = 0;
    oxnetwork::StreamManagerIncoming::Environment environment;
    environment.timers = world.clock->Factory();
    environment.sessionKeyed = [keyed = (data[0] & 4) != 0] { return keyed; };
    auto incoming = oxnetwork::StreamManagerIncoming::Create(
        session, world.io, [&](oxhelper::BCommand&) { ++delivered; }, environment);
    oxhelper::BCommand registration(1);
    registration.SetCommandClass(6);
    registration.AddParamUInt(3, 5);
    registration.AddParamInt(105, (data[0] & 1) ? 2 : 1);
    registration.AddParamBool(112, (data[0] & 2) != 0);
    std::vector<std::uint8_t> key(48);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    incoming->StreamRegistered(*oxnetwork::StreamManagerIncoming::ReadRegistration(registration), key);
    incoming->StreamSubscribed(5, true);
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
