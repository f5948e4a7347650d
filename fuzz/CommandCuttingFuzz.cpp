// Commands cut into carrier commands reassemble to the command.
//
// Byte 0 chooses the cutting (bits 0-1):
//   0: routed commands (RouterCmd::CreateCCommands) of two senders, their
//      pieces interleaved as the input says, reassembled by RouterCmd;
//   1-3: BCommandToCCommands with an RSA object (bit 2: it fails) and a
//      session key (bit 3) as the input says; the pieces are put together and
//      decrypted here, with code of our own, and must give the command's
//      wire form (with the session key exactly where it travels encrypted).
// Byte 1 is the command type, bytes 2-3 the carrier type, then parameter
// records: id, a 16-bit size in units of 4 bytes (so that commands reach
// several pieces), and a pattern of up to 8 bytes that fills the parameter.
#include "core/commands/BCommand.h"
#include "core/commands/BCommandToCCommands.h"
#include "core/commands/CCommand.h"
#include "core/commands/RouterCmd.h"
#include "core/runtime/CException.h"
#include "core/runtime/ProcessQueries.h"
#include "FuzzSupport.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oxfuzz::command_cutting_fuzz {

namespace {

using Wire = std::vector<std::uint8_t>;
using oxhelper::BCommand;
using oxhelper::CCommand;

constexpr std::size_t kMaxCommandBytes = 100000;

Wire WireOf(const BCommand& command) {
  const auto bytes = command.Serialize();
  return Wire(bytes.second.get(), bytes.second.get() + bytes.first);
}

BCommand BuildCommand(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
  BCommand command(type);
  std::size_t total = 0;
  std::size_t position = 0;
  while (position + 4 <= size) {
    const std::uint8_t id = data[position];
    std::size_t length = 4u * (data[position + 1] | (data[position + 2] << 8));
    const std::size_t patternLength = std::min<std::size_t>(data[position + 3] & 7, size - position - 4);
    const std::uint8_t* pattern = data + position + 4;
    position += 4 + patternLength;
    length = std::min(length, kMaxCommandBytes - total);
    total += length;
    Wire bytes(length, 0);
    for (std::size_t i = 0; patternLength != 0 && i < length; ++i) bytes[i] = pattern[i % patternLength];
    command.AddParam(id, bytes.data(), bytes.size());
  }
  return command;
}

// --- Routed commands ----------------------------------------------------------

void RoutedRoundTrip(const BCommand& first, const std::uint8_t* order, std::size_t orderSize) {
  BCommand second(first);
  second.AddParamInt(7, 0x5EC0);
  const BCommand* commands[2] = {&first, &second};
  std::vector<CCommand> pieces[2];
  for (int s = 0; s < 2; ++s) {
    oxhelper::RouterCmd::CreateCCommands(pieces[s], *commands[s], 1000 + s, 77 + s, nullptr,
                                         boost::posix_time::seconds(1));
    // Flags and lengths as documented: first and last pieces marked, no acknowledgement asked for.
    for (std::size_t i = 0; i < pieces[s].size(); ++i) {
      oxhelper::tRouterCmd header;
      if (!header.ReadFrom(pieces[s][i].GetData(), pieces[s][i].GetLength())) std::abort();
      const std::uint16_t expected = (i == 0 ? oxhelper::RouterCmdFlag_FirstChunk : 0) |
                                     (i + 1 == pieces[s].size() ? oxhelper::RouterCmdFlag_LastChunk : 0);
      if (header.flags != expected || header.senderId != 77u + s || header.targetId != 1000u + s) std::abort();
      if (pieces[s][i].GetLength() > CCommand::kMaxBodyLength) std::abort();
      if (pieces[s][i].GetCommandType() != oxhelper::RouterCmd::kCommandType) std::abort();
    }
  }

  oxhelper::RouterCmd router;
  std::size_t next[2] = {0, 0};
  std::size_t step = 0;
  while (next[0] < pieces[0].size() || next[1] < pieces[1].size()) {
    int s = orderSize != 0 && (order[step % orderSize] >> (step / orderSize % 8) & 1) != 0 ? 1 : 0;
    ++step;
    if (next[s] == pieces[s].size()) s = 1 - s;
    const bool done = router.AddCCommand(pieces[s][next[s]++]);
    if (done != (next[s] == pieces[s].size())) std::abort();
    if (!done) continue;
    BCommand received;
    if (!router.DeserializeBCmd(received)) std::abort();
    if (WireOf(received) != WireOf(*commands[s])) std::abort();
  }
  if (router.GetSenderCount() != 0 || router.IsFinished()) std::abort();
}

// --- Commands to a partner -------------------------------------------------------

// An "RSA" that the test can undo: every byte XORed with 0x5A, then the
// original length as 4 bytes.
class ReversibleEncryptor : public oxhelper::IRSAEncryptor {
 public:
  explicit ReversibleEncryptor(bool fails) : m_fails(fails) {}
  bool RSAEncrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity) override {
    if (m_fails || std::uint64_t(length) + 4 > capacity) return false;
    for (std::uint32_t i = 0; i < length; ++i) buffer[i] ^= 0x5A;
    std::memcpy(buffer + length, &length, 4);
    length += 4;
    return true;
  }
  static bool Decrypt(Wire& bytes) {
    if (bytes.size() < 4) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + bytes.size() - 4, 4);
    if (length != bytes.size() - 4) return false;
    bytes.resize(length);
    for (auto& b : bytes) b ^= 0x5A;
    return true;
  }

 private:
  bool m_fails;
};

// The pieces' bodies behind the routing header, joined; checks header and flags.
Wire JoinPieces(const std::vector<CCommand>& pieces, const oxhelper::RoutingHeader& header, std::uint32_t limit,
                std::uint16_t type) {
  Wire joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const CCommand& piece = pieces[i];
    if (piece.GetCommandType() != type || piece.GetLength() < oxhelper::RoutingHeader::kSize) std::abort();
    if (piece.GetLength() - oxhelper::RoutingHeader::kSize > limit) std::abort();
    if (std::memcmp(piece.GetData(), header.bytes.data(), header.bytes.size()) != 0) std::abort();
    const std::uint8_t expected = pieces.size() == 1 ? CCommand::kDefaultFlags
                                  : i == 0           ? oxhelper::CCMDFLAG_FIRST_CHUNK
                                  : i + 1 == pieces.size() ? oxhelper::CCMDFLAG_LAST_CHUNK
                                                           : 0;
    if (piece.GetFlags() != expected) std::abort();
    // Every piece but the last is full.
    if (i + 1 < pieces.size() && piece.GetLength() - oxhelper::RoutingHeader::kSize != limit) std::abort();
    joined.insert(joined.end(), piece.GetData() + oxhelper::RoutingHeader::kSize, piece.GetData() + piece.GetLength());
  }
  return joined;
}

// Decrypts the blocks of the session-key path.
Wire JoinBlocks(const std::vector<CCommand>& pieces, const oxhelper::RoutingHeader& header,
                const oxhelper::SessionKey& key, std::uint16_t type, std::size_t expectedSize) {
  static const std::uint8_t kZeroIv[CryptoPP::AES::BLOCKSIZE] = {};
  Wire joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const CCommand& piece = pieces[i];
    if (piece.GetCommandType() != type || piece.GetFlags() != CCommand::kDefaultFlags) std::abort();
    if (piece.GetLength() < oxhelper::RoutingHeader::kSize + 4) std::abort();
    if (std::memcmp(piece.GetData(), header.bytes.data(), header.bytes.size()) != 0) std::abort();
    const std::size_t cipherLength = piece.GetLength() - oxhelper::RoutingHeader::kSize - 4;
    if (cipherLength % 16 != 0 || cipherLength > oxhelper::BCommandCutting::kBlockPieceLimit) std::abort();
    Wire plain(cipherLength);
    if (cipherLength != 0) {
      CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(key.data(), key.size(), kZeroIv);
      aes.ProcessData(plain.data(), piece.GetData() + oxhelper::RoutingHeader::kSize + 4, cipherLength);
    }
    const std::uint8_t* crcBytes = piece.GetData() + oxhelper::RoutingHeader::kSize;
    const std::uint32_t crc = crcBytes[0] | (crcBytes[1] << 8) | (crcBytes[2] << 16) | (std::uint32_t(crcBytes[3]) << 24);
    if (crc != oxhelper::CalcCRC32(plain.data(), plain.size())) std::abort();
    if (i + 1 < pieces.size() && cipherLength != oxhelper::BCommandCutting::kBlockPieceLimit) std::abort();
    joined.insert(joined.end(), plain.begin(), plain.end());
  }
  // The last block is padded with zero bytes.
  if (joined.size() < expectedSize || joined.size() - expectedSize >= 16) std::abort();
  if (std::any_of(joined.begin() + expectedSize, joined.end(), [](std::uint8_t b) { return b != 0; })) std::abort();
  joined.resize(expectedSize);
  return joined;
}

void PartnerRoundTrip(std::uint8_t mode, BCommand command, std::uint16_t type) {
  using namespace oxhelper::BCommandCutting;
  const bool withRsa = (mode & 1) != 0;
  const bool rsaFails = (mode & 4) != 0;
  const bool withKey = (mode & 8) != 0;
  // The encryption mode is 0 to 3, or whatever a parameter 249 of the input says.
  if (!command.HasParam(249)) command.SetEncryptionMode((mode >> 4) & 3);
  const std::int32_t encryption = command.GetEncryptionMode();

  oxhelper::SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(mode * 31 + i);
  ReversibleEncryptor rsa(rsaFails);
  const auto header = oxhelper::RoutingHeader::Make(mode, 1, 2, 3, 4, 5);
  std::vector<CCommand> pieces;
  pieces.emplace_back();  // the cutting empties the list first
  const bool result = oxhelper::BCommandToCCommands(pieces, command, header, withRsa ? &rsa : nullptr,
                                                    withKey ? &key : nullptr, type);

  const bool carriesKey = withKey && command.GetCommandType() == kSessionKeyCommandType;
  BCommand withKeyParam(command);
  withKeyParam.AddParam(kSessionKeyParam, key.data(), key.size());
  BCommand withoutKeyParam(command);
  withoutKeyParam.RemoveParam(kSessionKeyParam);
  const std::uint16_t encryptedType = type == kBuddyType ? kBuddyEncryptedType : type;

  if (withKey && encryption != 0 && encryption != 3) {
    const Wire expected = WireOf(carriesKey ? withKeyParam : command);
    if (!result || JoinBlocks(pieces, header, key, encryptedType, expected.size()) != expected) std::abort();
    return;
  }
  if ((encryption == 1 || encryption == 3) && withRsa) {
    if (!rsaFails) {
      Wire joined = JoinPieces(pieces, header, kRsaPieceLimit, encryptedType);
      if (!result || !ReversibleEncryptor::Decrypt(joined) || joined != WireOf(carriesKey ? withKeyParam : command))
        std::abort();
    } else if (carriesKey) {
      if (result || !pieces.empty()) std::abort();
    } else if (!result || JoinPieces(pieces, header, kRsaPieceLimit, type) != WireOf(command)) {
      std::abort();
    }
    return;
  }
  if (carriesKey && encryption == 3) {
    if (result || !pieces.empty()) std::abort();
    return;
  }
  // In clear, never with the key.
  if (!result || JoinPieces(pieces, header, kPlainPieceLimit, type) != WireOf(carriesKey ? withoutKeyParam : command))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 4) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t commandType = data[1];
  const std::uint16_t carrierType = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
  const BCommand command = BuildCommand(commandType, data + 4, size - 4);
  if ((mode & 3) == 0) {
    RoutedRoundTrip(command, data + 4, size - 4);
  } else {
    PartnerRoundTrip(mode, command, (carrierType & 1) != 0 ? oxhelper::BCommandCutting::kBuddyType : carrierType);
  }
  return 0;
}

}  // namespace oxfuzz::command_cutting_fuzz
