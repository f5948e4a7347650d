#pragma once
// The chunk command that carries every transfer of the data transceivers
// between two participants (type 63, class 4), and its parameters. All
// values are little-endian.

#include <cstdint>
#include <optional>

#include "core/commands/BCommand.h"
#include "core/commands/Command.h"

namespace oxdatatransceiver {

inline constexpr std::uint8_t kChunkCommandType = 63;
inline constexpr std::uint8_t kChunkCommandClass = 4;
// Built as OXCmdDataTransceiverChunks(kChunkCommandClass).
using OXCmdDataTransceiverChunks = oxhelper::Command<kChunkCommandType>;

namespace ChunkParam {
// 4 bytes: the transfer id (required of every command received).
inline constexpr std::uint8_t TransferId = 2;
// 4 bytes: the second request value; 0 in an acknowledgement.
inline constexpr std::uint8_t SecondRequestValue = 3;
// n bytes: a chunk's data.
inline constexpr std::uint8_t ChunkData = 4;
// 1 byte, 0: marks an acknowledgement.
inline constexpr std::uint8_t Acknowledgement = 5;
// 1 byte: the item's end: 1 completed, 2 failed, 3 no data.
inline constexpr std::uint8_t ItemEnd = 6;
// 1 byte: the transfer's end: 1 finish, 2 abort, 3 close.
inline constexpr std::uint8_t SessionEnd = 7;
// 4 bytes: the first request value; 0xFFFFFFFF in an acknowledgement.
inline constexpr std::uint8_t FirstRequestValue = 8;
// A list of byte arrays: the item's extended data.
inline constexpr std::uint8_t ExtendedData = 9;
// 1 byte, 1: the first chunk of an item that restarts.
inline constexpr std::uint8_t Restart = 10;
// 1 byte, 0: marks a data chunk.
inline constexpr std::uint8_t DataChunk = 11;
// 1 byte: the protocol's sending or receiving flag.
inline constexpr std::uint8_t ProtocolFlag = 100;
// 1 byte: the wire transfer kind (2 classical file transfer, 3 clipboard).
inline constexpr std::uint8_t TransferKind = 101;
// 4 bytes: the data stream the command travels on.
inline constexpr std::uint8_t StreamId = 246;
}  // namespace ChunkParam

// Values of ChunkParam::ItemEnd and ChunkParam::SessionEnd.
inline constexpr std::uint8_t kItemCompleted = 1;
inline constexpr std::uint8_t kItemFailed = 2;
inline constexpr std::uint8_t kItemNoData = 3;
inline constexpr std::uint8_t kSessionFinish = 1;
inline constexpr std::uint8_t kSessionAbort = 2;
inline constexpr std::uint8_t kSessionClose = 3;

// The first request value when the request names none.
inline constexpr std::uint32_t kNoRequestValue = 0xFFFFFFFFu;

// A message of a transfer on the stream: the transfer id, the protocol's
// flag and, when known, the wire transfer kind.
inline OXCmdDataTransceiverChunks ChunkMessage(std::uint32_t stream, std::uint32_t transferId, std::uint8_t flag,
                                               std::optional<std::int32_t> transferKind) {
  OXCmdDataTransceiverChunks command(kChunkCommandClass);
  command.SetStreamId(static_cast<std::int32_t>(stream));
  command.AddParamUInt(ChunkParam::TransferId, transferId);
  command.AddParamByte(ChunkParam::ProtocolFlag, flag);
  if (transferKind) command.AddParamByte(ChunkParam::TransferKind, static_cast<std::uint8_t>(*transferKind));
  return command;
}

// A one-byte value: present when the parameter holds at least one byte (its
// first); none when it is missing or empty.
inline std::optional<std::uint8_t> ReadChunkByte(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (value.first == 0 || !value.second) return std::nullopt;
  return value.second[0];
}

// A four-byte value: present when the parameter holds at least four bytes
// (its first four, little-endian); none when it is missing or shorter.
inline std::optional<std::uint32_t> ReadChunkUInt(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (value.first < 4 || !value.second) return std::nullopt;
  const std::uint8_t* bytes = value.second.get();
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace oxdatatransceiver
