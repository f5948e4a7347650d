/*
 * Cuts wire-form commands into packets and puts them back together, with an optional zlib stream
 * and AES output feedback in between. Sending compresses, cuts, writes headers, then enciphers;
 * receiving reads the header, honours restart flags, deciphers, inflates, then finds the commands
 * by their own length fields. Both ends carry state between packets (counter and deflater on one
 * side, inflater and unfinished bytes on the other), so a stream's packets must be decoded in the
 * order they were made. The cipher carries none: a packet's key stream depends on the key block,
 * its counter and its stream ID alone, so packets can be enciphered in batches or deciphered ahead
 * of their decoders.
 */
#include "tests/peers/partner/StreamCodec.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace oxtest::peers::streamcodec {

namespace {

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Does no bounds check, as Get32 below: the caller has made sure the bytes from `at` on are there.
std::uint16_t Get16(const Bytes& in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}
std::uint32_t Get32(const Bytes& in, std::size_t at) {
  std::uint32_t v = 0;
  // Runs from the highest byte down, so the first byte ends up lowest: 04 03 02 01 reads as
  // 0x01020304.
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[at + static_cast<std::size_t>(i)];
  return v;
}
bool IsBucket(std::uint16_t type) { return type == 116 || type == 119; }

// The length of one complete wire-form command at `from` in `bytes`, or 0.
std::size_t CompleteCommandLength(const Bytes& bytes, std::size_t from) {
  const std::size_t size = bytes.size() - from;
  if (size < 2) return 0;
  std::size_t at = 2;
  for (unsigned i = 0; i < bytes[from + 1]; ++i) {
    if (size < at + 5) return 0;
    const std::uint32_t length = Get32(bytes, from + at + 1);
    at += 5;
    // Compared by subtraction: the check above keeps `at` within `size`, so this cannot wrap,
    // while a huge length added to `at` might where size_t is 32 bits.
    if (size - at < length) return 0;
    at += length;
  }
  return at;
}

}  // namespace

std::size_t FixedHeaderSize(std::uint16_t type) {
  switch (type) {
    case 107: return 12;
    case 118: return 16;
    case 116: return 20;
    case 119: return 24;
    default: return 0;
  }
}

Bytes WritePacket(const PacketHeader& header, const Bytes& payload) {
  const std::size_t fixed = FixedHeaderSize(header.type);
  // A header length of 0, or one below the fixed size, becomes the fixed size; a larger one is
  // kept and the gap filled with zeros further down.
  const std::size_t length = std::max<std::size_t>(fixed, header.headerLength);
  Bytes out;
  Put16(out, static_cast<std::uint16_t>(length));
  Put16(out, header.flags);
  Put32(out, header.number);
  Put32(out, header.streamId);
  if (IsBucket(header.type)) {
    Put32(out, header.bucketId);
    Put32(out, header.cipherCounter);
  }
  // Must follow the bucket fields: that order puts the attached length at 20 for 119 (after 12 + 8
  // bytes) and at 12 for 118, where ReadPacketHeader looks for it.
  if (header.type == 118 || header.type == 119) Put32(out, header.attachedLength);
  out.resize(length, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<PacketHeader> ReadPacketHeader(std::uint16_t type, const Bytes& body) {
  const std::size_t fixed = FixedHeaderSize(type);
  // The size check comes before any field is read, since the getters do not check. An unknown type
  // has a fixed size of 0 and is refused here.
  if (fixed == 0 || body.size() < fixed) return std::nullopt;
  PacketHeader h;
  h.type = type;
  h.headerLength = Get16(body, 0);
  // A header longer than the fixed size is accepted and its extra bytes skipped: a 107 packet that
  // says 16 has its payload at 16, not 12. Callers rely on the upper bound when they subtract the
  // header length from the body size.
  if (h.headerLength < fixed || h.headerLength > body.size()) return std::nullopt;
  h.flags = Get16(body, 2);
  h.number = Get32(body, 4);
  h.streamId = Get32(body, 8);
  // Types without a counter field are enciphered under the packet number; the bucket types
  // overwrite this with their own, so callers can use cipherCounter for each type.
  h.cipherCounter = h.number;
  if (IsBucket(type)) {
    h.bucketId = Get32(body, 12);
    h.cipherCounter = Get32(body, 16);
  }
  if (type == 118) h.attachedLength = Get32(body, 12);
  if (type == 119) h.attachedLength = Get32(body, 20);
  return h;
}

std::optional<Packet> ReadPacket(std::uint16_t type, const Bytes& body) {
  std::optional<PacketHeader> header = ReadPacketHeader(type, body);
  if (!header) return std::nullopt;
  Packet packet;
  packet.header = *header;
  // The payload still begins with the attached bytes, if there are any; nothing is deciphered or
  // checked against attachedLength here.
  packet.payload.assign(body.begin() + header->headerLength, body.end());
  return packet;
}

// Sets the key up afresh on each call, independently of PacketCipher, which makes it the reference
// the tests compare that class with.
void ApplyCipher(const KeyBlock& key, std::uint32_t counter, std::uint32_t streamId, std::uint8_t* data,
                 std::size_t length) {
  std::array<std::uint8_t, 16> iv{};
  for (int i = 0; i < 4; ++i) {
    iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    iv[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(streamId >> (8 * i));
  }
  // The key block holds 32 key bytes, then a 16-byte IV at 32. Only the IV's second half (40 to
  // 47) is used, as counter and stream ID take the place of the first: counter 1 on stream 9
  // starts the IV with 01 00 00 00 09 00 00 00.
  std::memcpy(iv.data() + 8, key.data() + 40, 8);
  CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb(key.data(), 32, iv.data());
  ofb.ProcessData(data, data, length);
}

// Holds only the enciphering direction of AES: output feedback makes its key stream the same way
// for both directions, and the data is merely XORed with it.
struct PacketCipher::Schedule {
  explicit Schedule(const KeyBlock& key) : aes(key.data(), 32) {}
  CryptoPP::AES::Encryption aes;
};

PacketCipher::PacketCipher(const KeyBlock& key) : schedule_(std::make_unique<Schedule>(key)) {
  std::memcpy(ivTail_.data(), key.data() + 40, ivTail_.size());
}

// Defined here because the unique_ptr needs the complete Schedule to delete it, and the header
// only declares that type.
PacketCipher::~PacketCipher() = default;

void PacketCipher::Apply(std::uint32_t counter, std::uint32_t streamId, std::uint8_t* data, std::size_t length) const {
  const Piece piece{counter, streamId, data, length};
  ApplyMany(&piece, 1);
}

// The headers are left untouched, so a deciphered packet still looks enciphered: its decoder must
// be built with `decipher` false. A body must be listed once only, since a second pass with the
// same key stream would undo the first.
void PacketCipher::DecipherPackets(const std::vector<std::pair<std::uint16_t, Bytes*>>& packets) const {
  std::vector<Piece> pieces;
  pieces.reserve(packets.size());
  for (const auto& [type, body] : packets) {
    const std::optional<PacketHeader> header = ReadPacketHeader(type, *body);
    // ReadPacketHeader keeps the header length within the body, so the subtraction cannot wrap;
    // the comparison then keeps the data's start inside the body too.
    if (!header || (header->flags & kFlagPlain) != 0 || header->attachedLength > body->size() - header->headerLength) {
      continue;
    }
    const std::size_t dataAt = header->headerLength + header->attachedLength;
    pieces.push_back({header->cipherCounter, header->streamId, body->data() + dataAt, body->size() - dataAt});
  }
  ApplyMany(pieces.data(), pieces.size());
}

void PacketCipher::ApplyMany(const Piece* pieces, std::size_t count) const {
  // Output feedback: each packet's key stream is its IV enciphered again and
  // again. The chains of up to kWays packets advance together, one call of
  // the block cipher a step (the cipher works on independent blocks at once).
  constexpr std::size_t kWays = 8;
  constexpr std::size_t kBlock = 16;
  // Twelve pieces go as a group of 8 and a group of 4. The groups share nothing but the key
  // schedule.
  for (std::size_t first = 0; first < count; first += kWays) {
    const std::size_t ways = std::min(kWays, count - first);
    alignas(16) std::array<std::uint8_t, kWays * kBlock> state{};
    std::size_t longest = 0;
    for (std::size_t k = 0; k < ways; ++k) {
      const Piece& piece = pieces[first + k];
      std::uint8_t* iv = state.data() + k * kBlock;
      for (int i = 0; i < 4; ++i) {
        iv[i] = static_cast<std::uint8_t>(piece.counter >> (8 * i));
        iv[4 + i] = static_cast<std::uint8_t>(piece.streamId >> (8 * i));
      }
      std::memcpy(iv + 8, ivTail_.data(), ivTail_.size());
      longest = std::max(longest, piece.length);
    }
    // Runs for the longest piece of the group. Shorter ones have their chains advanced along with
    // it, but the results are no longer used.
    for (std::size_t at = 0; at < longest; at += kBlock) {
      // Enciphers the state in place: the output is both this step's key stream and the next
      // step's input, so the state must not be altered between steps.
      schedule_->aes.AdvancedProcessBlocks(state.data(), nullptr, state.data(), ways * kBlock,
                                           CryptoPP::BlockTransformation::BT_AllowParallel);
      for (std::size_t k = 0; k < ways; ++k) {
        const Piece& piece = pieces[first + k];
        if (at >= piece.length) continue;
        // A piece of 20 bytes takes 16 at the first step and 4 at the second; the other 12 key
        // stream bytes are dropped, as the next packet starts from its own IV.
        const std::size_t take = std::min(kBlock, piece.length - at);
        const std::uint8_t* stream = state.data() + k * kBlock;
        std::uint8_t* data = piece.data + at;
        if (take == kBlock) {
          // A whole block as two words.
          std::uint64_t words[2];
          std::uint64_t key[2];
          // Copied through memcpy because a packet's data may start at any alignment. Byte order
          // does not matter to an XOR.
          std::memcpy(words, data, kBlock);
          std::memcpy(key, stream, kBlock);
          words[0] ^= key[0];
          words[1] ^= key[1];
          std::memcpy(data, words, kBlock);
        } else {
          for (std::size_t i = 0; i < take; ++i) data[i] ^= stream[i];
        }
      }
    }
  }
}

struct ZlibStream::State {
  // Zeroed, which makes zlib use its default allocators. It lives on the heap at a fixed address
  // because zlib's internal state points back to it.
  z_stream z{};
  bool deflating = false;
  bool ok = false;
};

// `level` matters only when deflating. A failed set-up does not throw: it leaves `ok` false, and
// ProcessInto then refuses each call.
ZlibStream::ZlibStream(bool deflating, int level) : state_(std::make_unique<State>()) {
  state_->deflating = deflating;
  state_->ok = (deflating ? deflateInit(&state_->z, level) : inflateInit(&state_->z)) == Z_OK;
  // A sender's stream is sync-flushed and never finished, so its check value
  // (Adler-32) never comes to be compared: the inflater does not compute it
  // over every byte either (a finished stream is refused below all the same).
  if (!deflating && state_->ok) state_->ok = inflateValidate(&state_->z, 0) == Z_OK;
}

ZlibStream::~ZlibStream() {
  if (state_->deflating) {
    deflateEnd(&state_->z);
  } else {
    inflateEnd(&state_->z);
  }
}

std::optional<Bytes> ZlibStream::Process(const Bytes& input) {
  Bytes out;
  if (!ProcessInto(input.data(), input.size(), out)) return std::nullopt;
  return out;
}

// The zlib state carries over from call to call, so the input must arrive in stream order. On an
// error, `out` may already hold output from earlier rounds.
bool ZlibStream::ProcessInto(const std::uint8_t* input, std::size_t size, Bytes& out) {
  if (!state_->ok) return false;
  z_stream& z = state_->z;
  // zlib only reads its input.
  z.next_in = const_cast<std::uint8_t*>(input);
  z.avail_in = static_cast<uInt>(size);
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int result = state_->deflating ? deflate(&z, Z_SYNC_FLUSH) : inflate(&z, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, as when the last round filled the chunk
    // exactly and nothing was left; that round appends nothing and ends the loop.
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    out.insert(out.end(), chunk.data(), z.next_out);
    // Space left in the chunk shows that zlib has no more output for this input. A full chunk may
    // hide more, so it goes round again.
    if (z.avail_out != 0) break;
  }
  return true;
}

// Level 0 (compression 8) still means a zlib stream, with stored blocks, so callers test for >= 0.
// Here -1 means no zlib at all, not zlib's default level, and must not be passed on as a level.
int CompressionLevel(std::uint32_t compression) {
  switch (compression) {
    case 2: return 9;
    case 3: return 6;
    case 4: case 5: return 3;
    case 6: case 7: return 1;
    case 8: return 0;
    default: return -1;
  }
}

StreamEncoder::StreamEncoder(const KeyBlock& key, std::uint32_t streamId, std::uint32_t compression, bool encipher)
    : cipher_(key), streamId_(streamId), encipher_(encipher) {
  if (CompressionLevel(compression) >= 0) deflater_ = std::make_unique<ZlibStream>(true, CompressionLevel(compression));
}

StreamEncoder::~StreamEncoder() = default;

std::vector<Bytes> StreamEncoder::Encode(const WireBCommand& command, std::size_t maxPacket) {
  const Bytes data = command.Serialize();
  return EncodeWireForm(data.data(), data.size(), maxPacket);
}

// The counter and the deflater go on from one command to the next, so later commands may refer
// back to earlier data. The wire form may hold several commands; only the end of the whole is
// flagged.
std::vector<Bytes> StreamEncoder::EncodeWireForm(const std::uint8_t* wireForm, std::size_t size,
                                                 std::size_t maxPacket) {
  Bytes deflated;
  const std::uint8_t* data = wireForm;
  if (deflater_) {
    if (!deflater_->ProcessInto(wireForm, size, deflated)) deflated.clear();
    data = deflated.data();
    size = deflated.size();
  }
  constexpr std::size_t kHeader = 12;
  // `maxPacket` includes the header and must be above 12. At 1400 there is room for 1388 bytes, so
  // 3000 bytes go as 1388, 1388 and 224.
  const std::size_t room = maxPacket - kHeader;
  std::vector<Bytes> packets;
  packets.reserve((size + room - 1) / room);
  std::vector<PacketCipher::Piece> pieces;
  if (encipher_) pieces.reserve(packets.capacity());
  for (std::size_t at = 0; at < size; at += room) {
    const std::size_t take = std::min(room, size - at);
    PacketHeader header;
    // Incremented first, so numbers start at 1. The number is also the cipher counter, so it must
    // not repeat within a stream, or two packets would share a key stream.
    header.number = ++counter_;
    header.streamId = streamId_;
    if (counter_ == 1) header.flags |= kFlagStreamStart;
    if (at + take == size) header.flags |= kFlagLast;
    if (!encipher_) header.flags |= kFlagPlain;
    // Header and payload written into the packet at once, enciphered where
    // they lie (all the command's packets together, below).
    Bytes packet = WritePacket(header, {});
    packet.reserve(kHeader + take);
    packet.insert(packet.end(), data + at, data + at + take);
    packets.push_back(std::move(packet));
    // The pointer is taken after the move into `packets`; it stays good because the packet's
    // buffer is not resized before the cipher runs.
    if (encipher_) pieces.push_back({header.number, streamId_, packets.back().data() + kHeader, take});
  }
  if (!pieces.empty()) cipher_.ApplyMany(pieces.data(), pieces.size());
  return packets;
}

StreamDecoder::StreamDecoder(const KeyBlock& key, std::uint32_t compression, bool decipher)
    : cipher_(key), decipher_(decipher) {
  if (CompressionLevel(compression) >= 0) inflater_ = std::make_unique<ZlibStream>(false, 0);
}

StreamDecoder::~StreamDecoder() = default;

std::optional<std::vector<WireBCommand>> StreamDecoder::Decode(std::uint16_t type, const Bytes& body) {
  std::vector<WireBCommand> commands;
  // Works on a copy of the body, so the caller's packet stays as it was. If one command fails to
  // parse, those already read from the same packet are not returned either.
  const bool read = DecodeEach(type, body, [&commands](const std::uint8_t* bytes, std::size_t size) {
    std::optional<WireBCommand> command = WireBCommand::Parse(bytes, size);
    if (!command) return false;
    commands.push_back(std::move(*command));
    return true;
  });
  if (!read) return std::nullopt;
  return commands;
}

bool StreamDecoder::DecodeEach(std::uint16_t type, Bytes body, const CommandBytes& command) {
  const std::optional<PacketHeader> header = ReadPacketHeader(type, body);
  if (!header || header->attachedLength > body.size() - header->headerLength) return false;
  // The sender restarts its compressor at the first packet of a command (at
  // the stream's start, after a change of compression, for every command of
  // a stream that asks for it, at a new beginning after content it cut
  // short): the inflater restarts with it, and what was held of an
  // unfinished command goes (on a stream without compression too).
  if ((header->flags & (kFlagStreamStart | kFlagCompressorReset | kFlagBucketRestart)) != 0) {
    // A restarted compressor begins with a new zlib header, which an inflater in the middle of a
    // stream would take for compressed data.
    if (inflater_) inflater_ = std::make_unique<ZlibStream>(false, 0);
    pending_.clear();
  }
  // The attached bytes stay clear; the rest is deciphered in the body itself.
  const std::size_t dataAt = header->headerLength + header->attachedLength;
  if (decipher_ && (header->flags & kFlagPlain) == 0) {
    cipher_.Apply(header->cipherCounter, header->streamId, body.data() + dataAt, body.size() - dataAt);
  }
  std::size_t start = 0;
  if (inflater_) {
    if (!inflater_->ProcessInto(body.data() + dataAt, body.size() - dataAt, pending_)) return false;
  } else if (pending_.empty()) {
    // Nothing held of an unfinished command: the commands are read in the
    // body itself, from its data on (a packet's data is copied only when a
    // command goes on in the next).
    pending_.swap(body);
    start = dataAt;
  } else {
    pending_.insert(pending_.end(), body.begin() + static_cast<std::ptrdiff_t>(dataAt), body.end());
  }
  std::size_t at = start;
  bool read = true;
  while (read) {
    // Commands end where their own lengths say; the decoder does not consult kFlagLast. So one
    // packet may complete several commands, or none.
    const std::size_t length = CompleteCommandLength(pending_, at);
    if (length == 0) break;
    read = command(pending_.data() + at, length);
    // Moves on even when the callback refused the command, so that command is dropped from the
    // held bytes while what follows it is kept.
    at += length;
  }
  // What is left of an unfinished command moves to the front once.
  if (at == pending_.size()) {
    pending_.clear();
  } else if (at != 0) {
    // Keeps the rule that `pending_` starts at the first byte of an unfinished command between
    // calls, which is why `start` can be 0 when new data is appended.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return read;
}

}  // namespace oxtest::peers::streamcodec
