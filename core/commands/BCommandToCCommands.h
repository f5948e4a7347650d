#pragma once
// Cutting a parameter command into carrier commands for a partner reached
// through the master and keep-alive connections. Every piece is the caller's
// 24-byte routing header followed by a slice of the serialised command; the
// whole command may first be RSA-encrypted for the partner, or each piece
// AES-encrypted under the 16-byte session key (the block path):
//
//   block path body: routing header | CRC-32 of the padded plain piece (uint32 LE)
//                    | AES-128-CBC (zero IV, no padding) of the piece padded with
//                    zero bytes to a multiple of 16
//
// The session key itself travels (as parameter 43 of a command of type 4) only
// inside encrypted bytes: it is added to a copy, never to the caller's command.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/IRSAEncryptor.h"
#include "core/commands/RouterHeader.h"

#include <array>
#include <cstdint>
#include <vector>

namespace oxhelper {

using SessionKey = std::array<std::uint8_t, 16>;

namespace BCommandCutting {
constexpr std::uint32_t kPlainPieceLimit = 32744;  // 32768 - 24
constexpr std::uint32_t kRsaPieceLimit = 32640;
constexpr std::uint32_t kBlockPieceLimit = 31744;
constexpr std::uint8_t kSessionKeyCommandType = 4;
constexpr std::uint8_t kSessionKeyParam = 43;
constexpr std::uint16_t kBuddyType = 46;           // CMD_BUDDY
constexpr std::uint16_t kBuddyEncryptedType = 49;  // CMD_BUDDY_ENCRYPTED
}  // namespace BCommandCutting

// Fills `out` (emptied first) with the carrier commands of `command`:
// - session key given and encryption mode (parameter 249) neither 0 nor 3: the
//   block path, every piece (at most 31744 plain bytes) a complete carrier
//   command (flags 3), type 46 sent as 49;
// - mode 1 or 3 with an RSA object: the RSA-encrypted command in pieces of at
//   most 32640 bytes, type 46 sent as 49; when the encryption fails, the plain
//   command under the given type in pieces of the same size;
// - otherwise the plain command in pieces of at most 32744 bytes.
// Several pieces carry the flags 1 (first), 0 and 2 (last); one piece keeps 3.
// A command of type 4 with a session key carries the key only on the
// encrypted paths; in mode 0 it goes out without it. When such a command
// would need RSA (mode 3) and there is no RSA object or the encryption fails,
// nothing is produced: a level-300 line, `out` empty, result false. True
// otherwise. Throws CException when the command cannot be serialised.
bool BCommandToCCommands(std::vector<CCommand>& out, const BCommand& command, const RoutingHeader& header,
                         IRSAEncryptor* rsa, const SessionKey* sessionKey, std::uint16_t type);

}  // namespace oxhelper
