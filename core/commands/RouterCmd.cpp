/*
 * Cuts a serialised parameter command into numbered carrier commands and puts received pieces back
 * together. When sending, CreateCCommands goes through CreatePieces and then registers the reply
 * handler under the number of the last piece. When receiving, AddCCommand checks the header,
 * appends the slice to the sender's entry in m_partial and moves the data to m_finishedData on the
 * last piece; a Deserialize call then takes it from there. m_totalBytes has to stay equal to the
 * sum of the data sizes in m_partial, because the memory limit is checked against it.
 */
#include "core/commands/RouterCmd.h"

#include "core/commands/BitScramble.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace oxhelper {
namespace {

// Numbers of routed pieces, shared by every sender in the process.
std::atomic<std::uint32_t> g_routerCommandNumber{0};

// One serialised carrier command at `p` within `available` bytes; its size, or
// 0 when it is incomplete.
std::size_t ReadSerializedCCommand(const std::uint8_t* p, std::size_t available, CCommand& out) {
  // The prefix is 6 bytes: a 2-byte type and a 4-byte length.
  if (available < 6) return 0;
  const std::uint16_t type = oxplatform::GetUInt16LE(p);
  const std::uint32_t length = oxplatform::GetUInt32LE(p + 2);
  // Subtracting from available, which is at least 6 here, avoids the overflow that 6 + length
  // could have where size_t has 32 bits.
  if (length > available - 6) return 0;
  out.SetData(type, p + 6, length);
  if (length && IsScrambledCommandType(type)) BitDescramble(out.GetData(), length);
  // A success is at least 6, even with an empty body, so 0 is free to mean incomplete and a loop
  // over several commands always moves forward.
  return 6 + std::size_t(length);
}

}  // namespace

RouterCmd::RouterCmd() = default;

RouterCmd::RouterCmd(const Limits& limits) : m_limits(limits) {}

void RouterCmd::CreateCCommands(std::vector<CCommand>& out, const BCommand& command, std::uint32_t targetId,
                                std::uint32_t senderId, const oxrcmd::ReplyHandler& handler,
                                const boost::posix_time::time_duration& timeout) {
  // The process-wide table (and with it the shared I/O service) only when an
  // acknowledgement is asked for.
  if (handler) {
    CreateCCommands(out, command, targetId, senderId, handler, timeout, RCmdAckMap::GetInstance());
    return;
  }
  CreatePieces(out, command, targetId, senderId, false);
}

void RouterCmd::CreateCCommands(std::vector<CCommand>& out, const BCommand& command, std::uint32_t targetId,
                                std::uint32_t senderId, const oxrcmd::ReplyHandler& handler,
                                const boost::posix_time::time_duration& timeout, RCmdAckMap& ackMap) {
  const bool wantsAck = static_cast<bool>(handler);
  // The acknowledgement is filed under the last piece's number, so the pieces have to be made
  // first. The handler is registered before the caller gets the pieces back to send, so a reply
  // cannot come ahead of it.
  const std::uint32_t lastNumber = CreatePieces(out, command, targetId, senderId, wantsAck);
  if (wantsAck) {
    ackMap.AddAckHandler(
        lastNumber, targetId,
        [handler](std::int32_t ackResult, std::uint32_t sender, const ByteArrayTuple& payload) {
          oxrcmd::AckWrapper(handler, ackResult, sender, payload);
        },
        timeout);
  }
}

std::uint32_t RouterCmd::CreatePieces(std::vector<CCommand>& out, const BCommand& command, std::uint32_t targetId,
                                      std::uint32_t senderId, bool wantsAck) {
  const ByteArrayTuple bytes = command.Serialize();
  const std::uint32_t size = bytes.first;
  // Rounds up: 32744 bytes give 1 piece, 32745 give 2. An empty command still gets one piece, so
  // that the receiver sees it complete.
  const std::uint32_t count = size == 0 ? 1 : (size + kMaxPieceData - 1) / kMaxPieceData;
  // One atomic step reserves the whole block of numbers. Taking them one by one would let another
  // thread's numbers fall in between, and the receiver would see a missing piece.
  const std::uint32_t firstNumber = g_routerCommandNumber.fetch_add(count);

  out.reserve(out.size() + count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = i * kMaxPieceData;
    // All but the last piece are full: 70000 bytes are cut into 32744, 32744 and 4512. The largest
    // value fits the 16-bit lengthOfData.
    const std::uint32_t piece = std::min(kMaxPieceData, size - offset);
    tRouterCmd header;
    header.payloadKind = RouterCmdPayload_BCommand;
    header.senderId = senderId;
    header.targetId = targetId;
    header.commandNumber = firstNumber + i;
    header.lengthOfData = static_cast<std::uint16_t>(piece);
    header.offsetToData = 0;
    header.flags = 0;
    // A command in a single piece carries both marks, so its flags are 3, or 15 when an
    // acknowledgement is wanted.
    if (i == 0) header.flags |= RouterCmdFlag_FirstChunk;
    if (i + 1 == count) {
      header.flags |= RouterCmdFlag_LastChunk;
      if (wantsAck) header.flags |= RouterCmdFlag_AckRequested | RouterCmdFlag_AckRequested2;
    }
    CCommand carrier(kCommandType);
    carrier.AllocateData(static_cast<std::uint32_t>(tRouterCmd::kSize) + piece);
    header.WriteTo(carrier.GetData());
    if (piece) std::memcpy(carrier.GetData() + tRouterCmd::kSize, bytes.second.get() + offset, piece);
    out.push_back(std::move(carrier));
  }
  return firstNumber + count - 1;
}

// Takes the piece through header checks, expiry, lookup of the sender's entry, number check and
// limits, and changes the entry's data only after all of them. Errors in the header leave the
// stored entries alone, while a gap or a passed limit drops the sender's entry before the
// exception.
bool RouterCmd::AddCCommand(const CCommand& command) {
  const std::uint8_t* body = command.GetData();
  const std::size_t length = body ? command.GetLength() : 0;
  if (length < tRouterCmd::kSize) throw CException("Command too short");
  tRouterCmd header;
  header.ReadFrom(body, length);
  // A header longer than 24 bytes is accepted; its additional bytes are skipped because the
  // payload position is counted from headerSize.
  if (header.headerSize < tRouterCmd::kSize) throw CException("Header too short");
  if (length < header.headerSize) throw CException("Not enough data for header");
  // Three 16-bit values are added as size_t, so the sum cannot overflow. A header of 24, offset 0
  // and length 100 give the range 24 to 124.
  const std::size_t begin = std::size_t(header.headerSize) + header.offsetToData;
  const std::size_t end = begin + header.lengthOfData;
  if (end > length) throw CException("Not enough data for offsetToData and lengthOfData");
  const std::uint8_t* payload = body + begin;
  const bool first = header.IsFirst();
  const bool last = header.IsLast();

  // A command in one piece never enters m_partial, so the limits do not apply to it and an
  // unfinished command of the same sender stays as it is.
  if (first && last) {
    // There is room for one finished command. If the earlier one was not taken, both are given up,
    // and the next command finds the place free.
    if (m_finished) {
      DiscardFinished();
      throw CException("Command already finished");
    }
    m_finished = true;
    m_finishedData.assign(payload, payload + header.lengthOfData);
  } else {
    const std::uint64_t now = Now();
    // Has to run before the lookup, since it may erase this sender's own entry and leave the
    // iterator invalid.
    ExpireIdle(now);
    auto it = m_partial.find(header.senderId);
    if (first) {
      if (it != m_partial.end() && it->second.started) {
        LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): Received beginning of new stream, but previous was "
                                    L"not finished. Discard old data (%1% Bytes).") %
                         it->second.data.size(),
                     200);
        // The size must be subtracted before the entry is replaced, as it is lost afterwards.
        m_totalBytes -= it->second.data.size();
        it->second = PartialEntry();
      }
      if (it == m_partial.end()) {
        if (m_partial.size() >= m_limits.maxSenders) {
          LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): %1% senders with unfinished commands, dropping the "
                                      L"oldest for sender %2%") %
                           m_partial.size() % header.senderId,
                       300);
          // The new sender has no entry yet, so end() is passed and no entry is spared.
          while (m_partial.size() >= m_limits.maxSenders && EvictOldest(m_partial.end())) {
          }
          // Still true only when maxSenders is 0, as the loop otherwise stops below the limit.
          if (m_partial.size() >= m_limits.maxSenders) throw CException("Too many senders with unfinished commands");
        }
        it = m_partial.emplace(header.senderId, PartialEntry()).first;
      }
      it->second.firstNumber = header.commandNumber;
    } else {
      if (it == m_partial.end() || !it->second.started) {
        const std::size_t buffered = it == m_partial.end() ? 0 : it->second.data.size();
        LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): Discard command (%1% Bytes) because first chunk was "
                                    L"not received.") %
                         buffered,
                     200);
        if (it != m_partial.end()) Erase(it);
        throw CException("First chunk is missing from big command");
      }
      PartialEntry& entry = it->second;
      // Any number but the next one is either a repeat or a gap. The unsigned differences wrap for
      // numbers outside the received range: with first 10 and last 12, number 11 gives 1 and 1 and
      // is a repeat, while 14 gives 12 - 14 = 4294967294 and counts as a gap. A repeat leaves the
      // entry and its idle time unchanged.
      if (header.commandNumber != entry.lastNumber + 1) {
        if (header.commandNumber == entry.firstNumber ||
            header.commandNumber - entry.firstNumber >= kMaxNumberDistance ||
            entry.lastNumber - header.commandNumber >= kMaxNumberDistance) {
          Erase(it);
          throw CException("Chunk is missing from big command");
        }
        LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): Received duplicate Command. Discard %1% Bytes.") %
                         header.lengthOfData,
                     200);
        return false;
      }
    }

    PartialEntry& entry = it->second;
    // Tested before anything is evicted, so a command that is too big does not push out those of
    // other senders. A piece larger than maxTotalBytes could not fit even with all else dropped.
    if (entry.data.size() + header.lengthOfData > m_limits.maxBytesPerSender ||
        header.lengthOfData > m_limits.maxTotalBytes) {
      LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): command from %1% exceeds %2% Bytes, discarded") %
                       header.senderId % std::min(m_limits.maxBytesPerSender, m_limits.maxTotalBytes),
                   300);
      Erase(it);
      throw CException("Big command exceeds the buffer limit");
    }
    if (m_totalBytes + header.lengthOfData > m_limits.maxTotalBytes) {
      LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): unfinished commands hold %1% Bytes, dropping the oldest "
                                  L"for sender %2%") %
                       m_totalBytes % header.senderId,
                   300);
      // The sender's own entry is spared, because the piece is about to be appended to it and
      // erasing it would invalidate the iterator.
      while (m_totalBytes + header.lengthOfData > m_limits.maxTotalBytes && EvictOldest(it)) {
      }
      // After evicting all others only this sender's bytes are left, so this is reached only when
      // maxBytesPerSender is larger than maxTotalBytes.
      if (m_totalBytes + header.lengthOfData > m_limits.maxTotalBytes) {
        Erase(it);
        throw CException("Big command exceeds the buffer limit");
      }
    }
    entry.started = true;
    entry.lastNumber = header.commandNumber;
    entry.lastPieceMs = now;
    entry.data.insert(entry.data.end(), payload, payload + header.lengthOfData);
    m_totalBytes += header.lengthOfData;

    if (last) {
      if (m_finished) {
        DiscardFinished();
        Erase(it);
        throw CException("Command already finished");
      }
      m_finished = true;
      // The size is taken off before the move empties the vector. The entry is then erased
      // directly, since Erase would adjust the total a second time.
      m_totalBytes -= entry.data.size();
      m_finishedData = std::move(entry.data);
      m_partial.erase(it);
    }
  }

  // Bytes behind the payload are only logged and do not become part of the command.
  if (end < length)
    LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): Data remaining (%1% Bytes)") % (length - end), 300);
  return last;
}

// An exception from one piece ends the loop, and the pieces after it are not added.
bool RouterCmd::AddCCommands(const std::vector<CCommand>& commands) {
  bool result = false;
  for (const CCommand& command : commands) result = AddCCommand(command);
  return result;
}

// The payload kind is not kept with the finished data, so the caller must know which Deserialize
// call fits. The data are dropped whether or not they parse, which frees the place for the next
// command.
bool RouterCmd::DeserializeBCmd(BCommand& command) {
  if (!m_finished) {
    LogText(L"RouterCmd::DeserializeBCmd(): command not finished", 300);
    return false;
  }
  bool parsed = true;
  try {
    command.Deserialize(m_finishedData.data(), m_finishedData.size());
  } catch (const CException&) {
    parsed = false;
  }
  DiscardFinished();
  return parsed;
}

// Reads the first serialised command only; whatever follows it in the buffer is dropped.
bool RouterCmd::DeserializeCCmd(CCommand& command) {
  bool parsed = false;
  if (!m_finished) {
    LogText(L"RouterCmd::DeserializeCCmd(): command not finished", 300);
  } else {
    parsed = ReadSerializedCCommand(m_finishedData.data(), m_finishedData.size(), command) != 0;
  }
  DiscardFinished();
  return parsed;
}

bool RouterCmd::DeserializeCCmds(std::vector<CCommand>& commands) {
  if (!m_finished) {
    LogText(L"RouterCmd::DeserializeCCmds(): command not finished", 300);
    DiscardFinished();
    return false;
  }
  const std::size_t size = m_finishedData.size();
  // An estimate of one command per 32744 bytes; with many small commands the vector grows further.
  commands.reserve(commands.size() + (size + kMaxPieceData - 1) / kMaxPieceData);
  bool complete = true;
  std::size_t position = 0;
  while (position < size) {
    CCommand command;
    const std::size_t used = ReadSerializedCCommand(m_finishedData.data() + position, size - position, command);
    // Commands read before the broken one stay in the output although the result is false. An
    // empty buffer skips the loop and gives true.
    if (used == 0) {
      complete = false;
      break;
    }
    commands.push_back(std::move(command));
    position += used;
  }
  DiscardFinished();
  return complete;
}

std::size_t RouterCmd::GetBufferedBytes(std::uint32_t senderId) const {
  auto it = m_partial.find(senderId);
  return it == m_partial.end() ? 0 : it->second.data.size();
}

std::uint64_t RouterCmd::Now() const { return m_limits.clock ? m_limits.clock() : GetTickCountMs(); }

void RouterCmd::ExpireIdle(std::uint64_t now) {
  std::size_t expired = 0;
  std::size_t bytes = 0;
  for (auto it = m_partial.begin(); it != m_partial.end();) {
    // The limit itself counts as expired: with 60000 ms, an entry idle for 59999 stays and one
    // idle for 60000 goes.
    if (now - it->second.lastPieceMs >= m_limits.idleExpiryMs) {
      ++expired;
      bytes += it->second.data.size();
      // Erase gives the following entry; advancing the erased iterator would be undefined.
      it = Erase(it);
    } else {
      ++it;
    }
  }
  if (expired != 0) {
    LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): %1% unfinished commands (%2% Bytes) expired without a "
                                L"piece for %3% ms") %
                     expired % bytes % m_limits.idleExpiryMs,
                 200);
  }
}

// Scans all entries for the smallest lastPieceMs. On equal times the lowest sender ID goes first,
// because the map is ordered and the comparison is strict. The false result is what ends the
// callers' loops when nothing is left to drop.
bool RouterCmd::EvictOldest(PartialMap::iterator keep) {
  auto oldest = m_partial.end();
  for (auto it = m_partial.begin(); it != m_partial.end(); ++it) {
    if (it == keep) continue;
    if (oldest == m_partial.end() || it->second.lastPieceMs < oldest->second.lastPieceMs) oldest = it;
  }
  if (oldest == m_partial.end()) return false;
  LogFormatted(boost::wformat(L"RouterCmd::AddCCommand(): dropped the unfinished command of sender %1% (%2% Bytes)") %
                   oldest->first % oldest->second.data.size(),
               200);
  Erase(oldest);
  return true;
}

// Keeps m_totalBytes in step with the map, so entries that still hold their data have to be
// removed through here.
RouterCmd::PartialMap::iterator RouterCmd::Erase(PartialMap::iterator it) {
  m_totalBytes -= it->second.data.size();
  return m_partial.erase(it);
}

void RouterCmd::DiscardFinished() {
  m_finished = false;
  m_finishedData.clear();
  // clear() alone keeps the capacity, which could be megabytes after a big command.
  m_finishedData.shrink_to_fit();
}

}  // namespace oxhelper
