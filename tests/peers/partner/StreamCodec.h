#pragma once
// The scripted partner's data streams, written from the wire format and never
// from the device's stream classes: its own header writer and reader, the
// stream cipher on Crypto++ directly and zlib directly.
//
// A data-stream packet body (little-endian):
//   0 header length (u16) | 2 flags (u16) | 4 packet number (u32) | 8 stream ID (u32)
//   116/119: 12 bucket ID (u32) | 16 cipher counter (u32)
//   118: 12 attached length (u32); 119: 20 attached length (u32)
//   then the payload: the attached (inner-layer, clear) bytes first.
// Fixed header sizes: 107 12, 118 16, 116 20, 119 24.
//
// Cipher: AES-256-OFB under the 48-byte key block (key, then IV); every
// packet restarts the key stream from an IV whose bytes 0-3 are the cipher
// counter (the packet number for 107 and 118), bytes 4-7 the stream ID and
// bytes 8-15 those of the key block's IV. The attached bytes stay clear.
//
// Commands travel in their wire form (WireBCommand), compression 1 as they
// are, 2 to 8 through one zlib stream per direction, flushed (sync) after each
// command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers::streamcodec {

using Bytes = std::vector<std::uint8_t>;
using KeyBlock = std::array<std::uint8_t, 48>;

constexpr std::uint16_t kFlagStreamStart = 0x01;
constexpr std::uint16_t kFlagCommandEnd = 0x02;
constexpr std::uint16_t kFlagCompressorReset = 0x04;
constexpr std::uint16_t kFlagBucketRestart = 0x08;
constexpr std::uint16_t kFlagReport = 0x10;
constexpr std::uint16_t kFlagPlain = 0x20;
constexpr std::uint16_t kFlagMeta = 0x40;
constexpr std::uint16_t kFlagLast = 0x80;

// The packet size a sender uses unless told otherwise (header included).
constexpr std::size_t kDefaultMaxPacket = 1400;
// The largest body a carrier command holds: the packet size of a bulk sender
// (the partner program's data), which costs the partner, the router and the
// device as much per packet as one of the default size for 23 times the data.
constexpr std::size_t kLargestMaxPacket = 32768;

struct PacketHeader {
  std::uint16_t type = 107;
  std::uint16_t headerLength = 0;  // 0: the type's fixed size
  std::uint16_t flags = 0;
  std::uint32_t number = 0;
  std::uint32_t streamId = 0;
  std::uint32_t bucketId = 0;       // 116, 119
  std::uint32_t cipherCounter = 0;  // 116, 119 (107 and 118 use the number)
  std::uint32_t attachedLength = 0; // 118, 119
};

// The fixed header size of the type, 0 for another type.
std::size_t FixedHeaderSize(std::uint16_t type);
// Header, then the payload as given.
Bytes WritePacket(const PacketHeader& header, const Bytes& payload);
struct Packet {
  PacketHeader header;
  Bytes payload;
};
// None when the body is shorter than the type's header or its header length.
std::optional<Packet> ReadPacket(std::uint16_t type, const Bytes& body);
// The header alone (the payload starts at its header length), as ReadPacket reads it.
std::optional<PacketHeader> ReadPacketHeader(std::uint16_t type, const Bytes& body);

// Applies the stream cipher (the same both ways) to `data`.
void ApplyCipher(const KeyBlock& key, std::uint32_t counter, std::uint32_t streamId, std::uint8_t* data,
                 std::size_t length);

// The stream cipher under one key block, its key schedule made once: a bulk
// sender or reader sets no key up per packet. Several packets of a stream
// go through at once (each restarts its key stream, so theirs are computed
// side by side): the same bytes as ApplyCipher on each, in less time.
class PacketCipher {
 public:
  explicit PacketCipher(const KeyBlock& key);
  ~PacketCipher();
  PacketCipher(const PacketCipher&) = delete;
  PacketCipher& operator=(const PacketCipher&) = delete;

  struct Piece {
    std::uint32_t counter = 0;
    std::uint32_t streamId = 0;
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
  };
  void Apply(std::uint32_t counter, std::uint32_t streamId, std::uint8_t* data, std::size_t length) const;
  void ApplyMany(const Piece* pieces, std::size_t count) const;
  // Deciphers the data-stream packets (types 107, 116, 118, 119) where they
  // lie, all at once: a packet whose header does not read or that is plain
  // stays as it is. For a reader whose decoders do not decipher.
  void DecipherPackets(const std::vector<std::pair<std::uint16_t, Bytes*>>& packets) const;

 private:
  struct Schedule;
  std::array<std::uint8_t, 8> ivTail_{};
  std::unique_ptr<Schedule> schedule_;
};

// One direction of a zlib stream (level 0 to 9 when deflating).
class ZlibStream {
 public:
  ZlibStream(bool deflating, int level);
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  // Deflates and sync-flushes, or inflates what is there; none on a zlib error.
  std::optional<Bytes> Process(const Bytes& input);
  // The same, appending to `out`; false on a zlib error.
  bool ProcessInto(const std::uint8_t* input, std::size_t size, Bytes& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The zlib level of a stream compression (2 to 8), -1 for 1 (none).
int CompressionLevel(std::uint32_t compression);

// The partner's sending side of one plain stream (type 107): each command
// becomes consecutive packets of at most `maxPacket` bytes, numbered from 1,
// the first of the stream with 0x01, the last of a command with 0x80.
class StreamEncoder {
 public:
  StreamEncoder(const KeyBlock& key, std::uint32_t streamId, std::uint32_t compression, bool encipher = true);
  ~StreamEncoder();
  std::vector<Bytes> Encode(const WireBCommand& command, std::size_t maxPacket = kDefaultMaxPacket);
  // The same for a command already in its wire form.
  std::vector<Bytes> EncodeWireForm(const std::uint8_t* wireForm, std::size_t size,
                                    std::size_t maxPacket = kDefaultMaxPacket);

 private:
  PacketCipher cipher_;
  std::uint32_t streamId_;
  bool encipher_;
  std::uint32_t counter_ = 0;
  std::unique_ptr<ZlibStream> deflater_;
};

// The partner's receiving side of one plain stream (types 107 and 116, in
// order): deciphers, inflates and answers the commands completed. A packet
// marked as a restart (0x01, 0x04, 0x08) restarts the inflater, as the
// sender restarted its compressor there.
class StreamDecoder {
 public:
  // `decipher` false: the packets come deciphered (PacketCipher::DecipherPackets).
  StreamDecoder(const KeyBlock& key, std::uint32_t compression, bool decipher = true);
  ~StreamDecoder();
  // None when the packet cannot be read (header, zlib, command form).
  std::optional<std::vector<WireBCommand>> Decode(std::uint16_t type, const Bytes& body);
  // As Decode, handing each completed command's wire form to `command`
  // (valid during the call; false: the command does not read) instead of
  // reading it: a bulk reader copies nothing it does not keep. The body is
  // deciphered where it lies. False when the packet cannot be read.
  using CommandBytes = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;
  bool DecodeEach(std::uint16_t type, Bytes body, const CommandBytes& command);

 private:
  PacketCipher cipher_;
  bool decipher_;
  std::unique_ptr<ZlibStream> inflater_;
  Bytes pending_;
};

}  // namespace oxtest::peers::streamcodec
