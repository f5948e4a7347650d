// The partner's stream cipher with its key schedule made once and several
// packets' key streams computed side by side: the bytes must be those of the
// plain per-packet output feedback (ApplyCipher), whatever the packets'
// lengths and however many go at once.
#include "tests/peers/partner/StreamCodec.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::stream_codec_test {
namespace {

namespace codec = peers::streamcodec;

codec::KeyBlock Key() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return key;
}

codec::Bytes Pattern(std::size_t length, std::uint8_t seed) {
  codec::Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

TEST(StreamCodec, PacketsEncipheredTogetherGetEachTheirOwnKeyStream) {
  // Lengths around the block size, a full packet's payload, and more
  // packets than go side by side at once (a second group of unequal ones).
  const std::vector<std::size_t> lengths{1388, 1, 15, 16, 17, 0, 33, 1388, 1400, 100, 1388, 31};
  constexpr std::uint32_t kStream = 0x01020304;
  const codec::PacketCipher cipher(Key());
  std::vector<codec::Bytes> together;
  std::vector<codec::PacketCipher::Piece> pieces;
  together.reserve(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    together.push_back(Pattern(lengths[i], static_cast<std::uint8_t>(i)));
    // Counters need not follow on: each packet names its own.
    pieces.push_back({static_cast<std::uint32_t>(1000 + 3 * i), kStream, together.back().data(), lengths[i]});
  }
  cipher.ApplyMany(pieces.data(), pieces.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    codec::Bytes alone = Pattern(lengths[i], static_cast<std::uint8_t>(i));
    codec::ApplyCipher(Key(), static_cast<std::uint32_t>(1000 + 3 * i), kStream, alone.data(), alone.size());
    EXPECT_EQ(together[i], alone) << "packet " << i << " of " << lengths[i] << " bytes";
    if (lengths[i] != 0) EXPECT_NE(together[i], Pattern(lengths[i], static_cast<std::uint8_t>(i))) << i;
  }
  // One packet alone, and back again (the cipher is its own inverse).
  codec::Bytes one = Pattern(1388, 9);
  codec::Bytes reference = one;
  cipher.Apply(77, kStream, one.data(), one.size());
  codec::ApplyCipher(Key(), 77, kStream, reference.data(), reference.size());
  EXPECT_EQ(one, reference);
  cipher.Apply(77, kStream, one.data(), one.size());
  EXPECT_EQ(one, Pattern(1388, 9));
}

TEST(StreamCodec, ACommandOfManyPacketsReadsBackWhole) {
  // Bytes that do not compress, on a stream with and one without compression.
  for (const std::uint32_t compression : {1u, 2u}) {
    peers::WireBCommand command(63, 4);
    codec::Bytes noise(100000);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    command.params[1] = noise;
    codec::StreamEncoder encoder(Key(), 9, compression);
    codec::StreamDecoder decoder(Key(), compression);
    const std::vector<codec::Bytes> packets = encoder.Encode(command);
    ASSERT_GT(packets.size(), 16u);
    std::vector<peers::WireBCommand> read;
    for (const codec::Bytes& packet : packets) {
      const auto commands = decoder.Decode(107, packet);
      ASSERT_TRUE(commands.has_value()) << "compression " << compression;
      read.insert(read.end(), commands->begin(), commands->end());
    }
    ASSERT_EQ(read.size(), 1u) << "compression " << compression;
    EXPECT_EQ(read[0].Serialize(), command.Serialize()) << "compression " << compression;
  }
}


// Commands read back in order whatever packets carry them: several in one
// packet, one across many, one that ends where another starts inside a
// packet, in packets of any size a sender may choose (the largest a carrier
// command holds among them), with and without compression.
TEST(StreamCodec, CommandsReadBackWhateverPacketsCarryThem) {
  const auto command = [](std::size_t size, std::uint8_t seed) {
    peers::WireBCommand made(63, 4);
    made.params[1] = Pattern(size, seed);
    return made;
  };
  // Each group goes as one wire form: its commands share packets.
  const std::vector<std::vector<peers::WireBCommand>> groups{
      {command(10, 1)},
      {command(3000, 2)},
      {command(5, 3), command(7, 4), command(40000, 5), command(1, 6)},
      {command(70000, 7)},
      {command(20, 8), command(33000, 9)},
  };
  for (const std::uint32_t compression : {1u, 2u}) {
    for (const std::size_t maxPacket : {std::size_t{40}, codec::kDefaultMaxPacket, std::size_t{32768}}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + ", packets of " + std::to_string(maxPacket));
      codec::StreamEncoder encoder(Key(), 9, compression);
      codec::StreamDecoder decoder(Key(), compression);
      std::vector<codec::Bytes> sent;
      std::vector<codec::Bytes> read;
      for (const auto& group : groups) {
        codec::Bytes wireForm;
        for (const peers::WireBCommand& one : group) {
          const codec::Bytes bytes = one.Serialize();
          wireForm.insert(wireForm.end(), bytes.begin(), bytes.end());
          sent.push_back(bytes);
        }
        for (const codec::Bytes& packet : encoder.EncodeWireForm(wireForm.data(), wireForm.size(), maxPacket)) {
          ASSERT_LE(packet.size(), maxPacket);
          const bool readable = decoder.DecodeEach(107, packet, [&read](const std::uint8_t* bytes, std::size_t size) {
            read.emplace_back(bytes, bytes + size);
            return true;
          });
          ASSERT_TRUE(readable);
        }
      }
      ASSERT_EQ(read.size(), sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(read[i] == sent[i]) << "command " << i;
    }
  }
}

TEST(StreamCodec, PacketsOfSeveralStreamsAreDecipheredTogetherAsEachAlone) {
  // Packets of two streams, one of them plain, and one too short to read:
  // deciphered together, each reads as its own decoder that deciphers reads it.
  peers::WireBCommand command(63, 4);
  command.params[1] = Pattern(5000, 1);
  codec::StreamEncoder first(Key(), 7, 1);
  codec::StreamEncoder second(Key(), 8, 1);
  codec::StreamEncoder plain(Key(), 9, 1, false);
  std::vector<codec::Bytes> packets;
  for (codec::StreamEncoder* encoder : {&first, &second, &plain}) {
    for (codec::Bytes& packet : encoder->Encode(command)) packets.push_back(std::move(packet));
  }
  packets.push_back({1, 2, 3});
  std::vector<codec::Bytes> original = packets;
  std::vector<std::pair<std::uint16_t, codec::Bytes*>> taken;
  for (codec::Bytes& packet : packets) taken.emplace_back(107, &packet);
  codec::PacketCipher(Key()).DecipherPackets(taken);
  EXPECT_EQ(packets.back(), original.back());
  std::map<std::uint32_t, codec::StreamDecoder> readers;
  std::map<std::uint32_t, codec::StreamDecoder> deciphering;
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
    const std::uint32_t stream = codec::ReadPacketHeader(107, packets[i])->streamId;
    readers.try_emplace(stream, Key(), 1, false);
    deciphering.try_emplace(stream, Key(), 1);
    const auto read = readers.at(stream).Decode(107, packets[i]);
    const auto alone = deciphering.at(stream).Decode(107, original[i]);
    ASSERT_TRUE(read.has_value()) << i;
    ASSERT_TRUE(alone.has_value()) << i;
    ASSERT_EQ(read->size(), alone->size()) << i;
    for (std::size_t c = 0; c < read->size(); ++c) {
      EXPECT_EQ((*read)[c].Serialize(), command.Serialize()) << i;
    }
  }
  EXPECT_EQ(readers.size(), 3u);
}

}  // namespace
}  // namespace oxtest::stream_codec_test
