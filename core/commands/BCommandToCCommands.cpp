/*
 * Serialises a parameter command and cuts the bytes into carrier commands, each opening with the
 * same routing header. Encryption mode, session key and RSA object pick the path, tried in the
 * order AES blocks, RSA, clear; the clear path takes whatever the earlier branches did not return
 * for. One cutter slices finished bytes for the RSA and clear paths, the other pads, checksums and
 * encrypts each slice by itself.
 */
#include "core/commands/BCommandToCCommands.h"

#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"

#include <boost/format.hpp>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstring>
#include <limits>

namespace oxhelper {
namespace {

using namespace BCommandCutting;

std::uint16_t EncryptedType(std::uint16_t type) { return type == kBuddyType ? kBuddyEncryptedType : type; }

// Header + bytes in pieces of at most `limit` bytes.
void CutIntoPieces(std::vector<CCommand>& out, const std::uint8_t* bytes, std::uint32_t size,
                   const RoutingHeader& header, std::uint32_t limit, std::uint16_t type) {
  // Zero bytes still make one piece, holding just the header; rounding up alone would give none.
  // With a limit of 32744, 70000 bytes give (70000 + 32743) / 32744 = 3 pieces of 32744, 32744 and
  // 4512 bytes.
  const std::uint32_t count = size <= limit ? 1 : (size + limit - 1) / limit;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = i * limit;
    const std::uint32_t piece = std::min(limit, size - offset);
    CCommand command(type);
    command.AllocateData(static_cast<std::uint32_t>(RoutingHeader::kSize) + piece);
    std::memcpy(command.GetData(), header.bytes.data(), RoutingHeader::kSize);
    if (piece) std::memcpy(command.GetData() + RoutingHeader::kSize, bytes + offset, piece);
    if (count > 1) command.SetFlags(command.GetFlags() & ~(CCMDFLAG_FIRST_CHUNK | CCMDFLAG_LAST_CHUNK));
    out.push_back(std::move(command));
  }
  // A single piece is front and back at once and must keep both flags, so the ends are marked only
  // for two or more.
  if (count > 1) {
    out.front().SetFlags(CCMDFLAG_FIRST_CHUNK);
    out.back().SetFlags(CCMDFLAG_LAST_CHUNK);
  }
}

void CutIntoBlocks(std::vector<CCommand>& out, const std::uint8_t* bytes, std::uint32_t size,
                   const RoutingHeader& header, const SessionKey& key, std::uint16_t type) {
  static const std::uint8_t kZeroIv[CryptoPP::AES::BLOCKSIZE] = {};
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(key.data(), key.size(), kZeroIv);
  const std::uint32_t count = size == 0 ? 1 : (size + kBlockPieceLimit - 1) / kBlockPieceLimit;
  out.reserve(count);
  std::vector<std::uint8_t> padded;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = i * kBlockPieceLimit;
    const std::uint32_t piece = std::min(kBlockPieceLimit, size - offset);
    // Rounds up to the 16-byte AES block: 20 bytes become 32, 16 stay 16, 0 stay 0. The piece
    // limit 31744 is 1984 * 16, so only the last piece can need padding.
    const std::uint32_t paddedLength = (piece + 15) / 16 * 16;
    padded.assign(paddedLength, 0);
    if (piece) std::memcpy(padded.data(), bytes + offset, piece);
    const std::uint32_t crc = CalcCRC32(padded.data(), padded.size());

    CCommand command(type);
    command.AllocateData(static_cast<std::uint32_t>(RoutingHeader::kSize) + 4 + paddedLength);
    std::uint8_t* body = command.GetData();
    std::memcpy(body, header.bytes.data(), RoutingHeader::kSize);
    for (int b = 0; b < 4; ++b) body[RoutingHeader::kSize + b] = static_cast<std::uint8_t>(crc >> (8 * b));
    if (paddedLength) {
      // Restarts the CBC chain for each piece; otherwise it would run on from the previous piece's
      // last cipher block, and later pieces would not decrypt on their own from the zero IV.
      aes.Resynchronize(kZeroIv);
      aes.ProcessData(body + RoutingHeader::kSize + 4, padded.data(), paddedLength);
    }
    out.push_back(std::move(command));  // flags stay 3: every block is complete
  }
}

}  // namespace

bool BCommandToCCommands(std::vector<CCommand>& out, const BCommand& command, const RoutingHeader& header,
                         IRSAEncryptor* rsa, const SessionKey* sessionKey, std::uint16_t type) {
  out.clear();
  const std::int32_t mode = command.GetEncryptionMode();
  const bool carriesKey = sessionKey && command.GetCommandType() == kSessionKeyCommandType;

  // The key is added to a copy, and only on the paths that encrypt it.
  auto withKey = [&]() {
    BCommand copy(command);
    copy.AddParam(kSessionKeyParam, sessionKey->data(), sessionKey->size());
    return copy.Serialize();
  };

  // Mode 3 skips the block path even with a session key at hand and is left to RSA; mode 1 reaches
  // RSA only when no session key was given.
  if (sessionKey && mode != 0 && mode != 3) {
    const ByteArrayTuple bytes = carriesKey ? withKey() : command.Serialize();
    CutIntoBlocks(out, bytes.second.get(), bytes.first, header, *sessionKey, EncryptedType(type));
    return true;
  }

  if ((mode == 1 || mode == 3) && rsa) {
    const ByteArrayTuple bytes = carriesKey ? withKey() : command.Serialize();
    // Leaves room for the ciphertext to outgrow the input, as the encryption works in place: 1000
    // bytes get 1628. The 64-bit sum lets the check below see the true value.
    const std::uint64_t capacity = std::uint64_t(bytes.first) * 3 / 2 + 128;
    if (capacity <= std::numeric_limits<std::uint32_t>::max()) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity));
      if (bytes.first) std::memcpy(buffer.data(), bytes.second.get(), bytes.first);
      std::uint32_t length = bytes.first;
      if (rsa->RSAEncrypt(buffer.data(), length, static_cast<std::uint32_t>(capacity)) && length <= capacity) {
        CutIntoPieces(out, buffer.data(), length, header, kRsaPieceLimit, EncryptedType(type));
        return true;
      }
    }
    // The serialised bytes hold the key here, so the plain fallback would send it in clear. For
    // other commands `bytes` is still intact, because the attempt worked on its own buffer.
    if (carriesKey) {
      LogFormatted(boost::wformat(L"BCommandToCCommands(): RSA encryption failed for a command carrying the session "
                                  L"key, nothing sent (%1%)") %
                       command.ToString(),
                   300);
      return false;
    }
    // Commands without the key fall back to the plain bytes.
    CutIntoPieces(out, bytes.second.get(), bytes.first, header, kRsaPieceLimit, type);
    return true;
  }

  // Reached only without an RSA object, since the branch above returns on every path.
  if (carriesKey && mode == 3) {
    LogFormatted(boost::wformat(L"BCommandToCCommands(): RSA encryption asked for without an RSA object for a command "
                                L"carrying the session key, nothing sent (%1%)") %
                     command.ToString(),
                 300);
    return false;
  }

  // In clear: a command that would carry the key goes without it (also when
  // the caller put it there).
  ByteArrayTuple bytes;
  if (carriesKey && command.HasParam(kSessionKeyParam)) {
    BCommand copy(command);
    copy.RemoveParam(kSessionKeyParam);
    bytes = copy.Serialize();
  } else {
    bytes = command.Serialize();
  }
  CutIntoPieces(out, bytes.second.get(), bytes.first, header, kPlainPieceLimit, type);
  return true;
}

}  // namespace oxhelper
