#pragma once
// Routed commands: a parameter command cut into carrier commands of type 60
// (CMD_ROUTERCMD), each body a router header (RouterHeader.h) followed by a
// slice of at most 32744 bytes of the serialised command; and the reassembly
// of received pieces per sender.
//
// Pieces of one command carry consecutive numbers from one process-wide
// counter; router-header flags 1 mark the first piece, 2 the last, and 4 and 8
// on the last piece ask the receiver for an acknowledgement.
//
// Reassembly keeps one finished buffer (one complete command, to be taken
// with a Deserialize call before the next completes) and one partial entry per
// sender with an unfinished command. The number of such senders, the bytes
// buffered per sender and the bytes buffered for all senders together are
// bounded: a new sender or piece that would pass a bound makes room by
// dropping the entry that went longest without a piece. An entry is dropped
// when its command completes or fails, and when a minute passed without a
// piece for it (looked at with every piece that arrives, on the monotonic
// clock). A RouterCmd has no lock: its owner uses it from one thread at a
// time.

#include "core/commands/AckWrapper.h"
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/RCmdAckMap.h"
#include "core/commands/RouterHeader.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace oxhelper {

class RouterCmd {
 public:
  static constexpr std::uint16_t kCommandType = 60;  // CMD_ROUTERCMD
  static constexpr std::uint32_t kMaxPieceData = CCommand::kMaxBodyLength - tRouterCmd::kSize;  // 32744
  // Numbers further apart than this are not of the same command.
  static constexpr std::uint32_t kMaxNumberDistance = 65536;

  struct Limits {
    // Senders with an unfinished command at the same time.
    std::size_t maxSenders = 64;
    // Bytes buffered for one sender's unfinished command.
    std::size_t maxBytesPerSender = 16u * 1024u * 1024u;
    // Bytes buffered for all unfinished commands together.
    std::size_t maxTotalBytes = 16u * 1024u * 1024u;
    // Milliseconds an unfinished command is kept without a piece for it.
    std::uint64_t idleExpiryMs = 60000;
    // The monotonic milliseconds; oxhelper::GetTickCountMs when empty.
    std::function<std::uint64_t()> clock;
  };

  RouterCmd();
  explicit RouterCmd(const Limits& limits);

  // Appends the pieces of `command` for `targetId` from `senderId` to `out`.
  // With a handler, the last piece asks for an acknowledgement and the handler
  // (through oxrcmd::AckWrapper) is registered in the process-wide
  // acknowledgement table under (last piece's number, targetId) with the time-out.
  static void CreateCCommands(std::vector<CCommand>& out, const BCommand& command, std::uint32_t targetId,
                              std::uint32_t senderId, const oxrcmd::ReplyHandler& handler,
                              const boost::posix_time::time_duration& timeout);
  // The same with a given acknowledgement table.
  static void CreateCCommands(std::vector<CCommand>& out, const BCommand& command, std::uint32_t targetId,
                              std::uint32_t senderId, const oxrcmd::ReplyHandler& handler,
                              const boost::posix_time::time_duration& timeout, RCmdAckMap& ackMap);

  // Takes one received piece; true when it completed a command. Throws
  // CException for malformed or out-of-order pieces ("Command too short",
  // "Header too short", "Not enough data for header", "Not enough data for
  // offsetToData and lengthOfData", "Command already finished", "First chunk is
  // missing from big command", "Chunk is missing from big command", "Too many
  // senders with unfinished commands", "Big command exceeds the buffer limit").
  // A repeated piece is logged and gives false.
  bool AddCCommand(const CCommand& command);
  // AddCCommand for each in order; the last result (false for none).
  bool AddCCommands(const std::vector<CCommand>& commands);

  // The finished command as a parameter command (payload kind 1).
  bool DeserializeBCmd(BCommand& command);
  // The finished command as one serialised carrier command (payload kind 2):
  // uint16 type, uint32 length, body (rotated when the type is scrambled).
  bool DeserializeCCmd(CCommand& command);
  // The finished command as a sequence of serialised carrier commands (kind 3).
  bool DeserializeCCmds(std::vector<CCommand>& commands);

  bool IsFinished() const { return m_finished; }
  // Drops the finished command without reading it.
  void DiscardFinished();
  std::size_t GetSenderCount() const { return m_partial.size(); }
  // Bytes buffered for all unfinished commands.
  std::size_t GetTotalBufferedBytes() const { return m_totalBytes; }
  const Limits& GetLimits() const { return m_limits; }
  // Bytes buffered for the sender's unfinished command (0 without one).
  std::size_t GetBufferedBytes(std::uint32_t senderId) const;

 private:
  struct PartialEntry {
    std::uint32_t firstNumber = 0;
    std::uint32_t lastNumber = 0;
    std::vector<std::uint8_t> data;
    bool started = false;
    // When its last piece came.
    std::uint64_t lastPieceMs = 0;
  };
  using PartialMap = std::map<std::uint32_t, PartialEntry>;

  // Appends the pieces; the last piece's number.
  static std::uint32_t CreatePieces(std::vector<CCommand>& out, const BCommand& command, std::uint32_t targetId,
                                    std::uint32_t senderId, bool wantsAck);

  Limits m_limits;
  std::vector<std::uint8_t> m_finishedData;
  bool m_finished = false;
  std::uint64_t Now() const;
  // Drops the entries that went a minute without a piece.
  void ExpireIdle(std::uint64_t now);
  // Drops the entry that went longest without a piece, other than `keep`;
  // false when there is none.
  bool EvictOldest(PartialMap::iterator keep);
  PartialMap::iterator Erase(PartialMap::iterator it);

  PartialMap m_partial;
  std::size_t m_totalBytes = 0;
};

}  // namespace oxhelper
