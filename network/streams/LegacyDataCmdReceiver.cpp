/*
 * Puts the partner's numbered packets back in order and feeds them to the accumulator. A data
 * packet that directly follows lastReceived is delivered, and Drain then releases what waited
 * behind it; one further ahead is buffered, while the numbers missing before it get placeholders
 * and a resend request. A repeating tick asks again for open placeholders while the session runs
 * on UDP. The tracer's lastReceived and m_buffer have to move together, so this work belongs on
 * the remote session's strand.
 */
#include "network/streams/LegacyDataCmdReceiver.h"

#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/LegacyDataChannel.h"
#include "network/streams/LegacyDataCmdSender.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>

namespace oxnetwork {

using namespace legacychannel;

LegacyDataCmdReceiver::LegacyDataCmdReceiver(OXSessionInformation& session, oxhelper::DeadlineTimerFactory timers)
    : ILegacyDataCmdReceiver(session),
      m_timers(timers ? std::move(timers) : oxhelper::GetDefaultDeadlineTimerFactory()),
      m_accumulator(session) {
  // The numbering both ends of the channel share.
  if (!session.packetTracer) session.packetTracer = std::make_shared<PacketTracer>();
}

LegacyDataCmdReceiver::~LegacyDataCmdReceiver() = default;

// Looked up afresh for each use; null when the session has no sender or one of another type, so
// callers test it.
LegacyDataCmdSender* LegacyDataCmdReceiver::Sender() const {
  return dynamic_cast<LegacyDataCmdSender*>(GetSession().legacyDataCmdSender.get());
}

bool LegacyDataCmdReceiver::OnUdpToPartner() const {
  const OXSessionInformation& session = GetSession();
  return session.carrierControl && session.carrierControl->GetCarrierType() == oxhelper::CarrierType::UdpToPartner;
}

void LegacyDataCmdReceiver::AcceptNextGap() {
  PostToSessionStrand(GetSession(), L"LegacyDataCmdReceiver", L"accept next gap", [this]() { m_acceptNextGap = true; });
}

// Without a remote session there is no strand to post to, so the stop runs directly. m_stopped
// keeps a tick handler that still runs from arming the timer again. The count is logged only above
// 1 because the first refusal already had its own line.
void LegacyDataCmdReceiver::Shutdown() {
  const auto stop = [this]() {
    if (!m_stopped && m_refusedForEncryption > 1) {
      Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]: %2% packets refused for their encryption status") %
              GetSession().remoteSessionId % m_refusedForEncryption,
          300);
    }
    m_stopped = true;
    if (m_tickTimer) m_tickTimer->Cancel();
  };
  if (!PostToSessionStrand(GetSession(), L"LegacyDataCmdReceiver", L"stop", stop)) stop();
}

// Goes straight to the accumulator, past the numbering, the reorder buffer and the encryption
// check that CmdData applies.
void LegacyDataCmdReceiver::AddData(std::uint8_t* bytes, std::uint32_t length, bool decrypt,
                                    std::uint32_t priorityClass) {
  m_accumulator.AddData(bytes, length, decrypt, priorityClass);
}

// The result says whether the command type belongs to this channel, not whether its content was
// used: a packet that is too short or refused still gives true.
bool LegacyDataCmdReceiver::ReceiveCCommand(const oxhelper::CCommand& command) {
  const std::uint16_t type = command.GetCommandType();
  std::uint32_t acknowledged = 0;
  switch (type) {
    case kCmdData3:
    case kCmdData3Encrypted:
    case kCmdData4: acknowledged = CmdData(command); break;
    case kCmdResendPackets:
    case kCmdAckPacket: {
      const std::uint32_t needed = type == kCmdResendPackets ? kResendPacketsSize : kAckPacketSize;
      if (command.GetLength() < needed || !command.GetData()) {
        Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::HandleCCommand(): %2% too short (%3% Bytes)") %
                GetSession().remoteSessionId % oxhelper::CommandTypeToString(type) % command.GetLength(),
            300);
        return true;
      }
      acknowledged = type == kCmdResendPackets ? CmdResend(command) : CmdAck(command);
      break;
    }
    default:
      Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::HandleCCommand(): Received unexpected CCommand %2%") %
              GetSession().remoteSessionId % oxhelper::CommandTypeToString(type),
          300);
      return false;
  }
  // The handlers return the partner's last received number. Zero means there is nothing to pass
  // on, which is also what a refused data packet yields, so the acknowledgement it carried is
  // ignored.
  if (acknowledged > 0) {
    if (LegacyDataCmdSender* sender = Sender()) sender->AckReceived(acknowledged);
  }
  return true;
}

std::uint32_t LegacyDataCmdReceiver::CmdData(const oxhelper::CCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint16_t type = command.GetCommandType();
  // Both layouts start with the packet number and the acknowledged number, 4 bytes each. CMD_DATA4
  // adds 4 more, of which byte 8 is the encryption mark and byte 9 the class. At least one byte of
  // data must follow, so a CMD_DATA4 of exactly 12 bytes is turned away.
  const std::uint32_t headerLength = type == kCmdData4 ? 12 : 8;
  const std::uint32_t length = command.GetLength();
  if (length <= headerLength || !command.GetData()) {
    Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): headerlen=%2%, totallen=%3%") %
            session.remoteSessionId % headerLength % length,
        400);
    return 0;
  }
  // A broken channel reads nothing more; the session is ending.
  if (m_accumulator.IsBroken()) return 0;
  const std::uint8_t* data = command.GetData();
  const bool encrypted = type == kCmdData4 ? data[8] != 0 : type == kCmdData3Encrypted;
  const std::uint32_t priorityClass = type == kCmdData4 ? data[9] : kDefaultClass;
  PacketTracer& tracer = *session.packetTracer;

  const std::int32_t status = session.encryptionStatus.load();
  // Either status demands enciphered packets. In any other status an enciphered packet is refused
  // as well.
  const bool active = status == OXSessionInformation::kEncryptionActive ||
                      status == OXSessionInformation::kEncryptionMeeting;
  // Past the cipher nobody may slip a plain packet in: only the first packet
  // of a session that needs no encryption may be plain.
  const bool refused =
      active ? !encrypted : tracer.lastReceived != 0 || encrypted || session.encryptionRequired.load();
  if (refused) {
    // A partner that keeps sending them gets them counted, not logged each.
    if (m_refusedForEncryption++ == 0) {
      Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): encryption status = %2%") %
              session.remoteSessionId % status,
          300);
    }
    return 0;
  }
  if (!active) {
    Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): first unencrypted CMD %2% accepted") %
            session.remoteSessionId % oxhelper::CommandTypeToString(type),
        100);
  }

  const std::uint32_t number = ReadWord(data);
  const std::uint32_t acknowledged = ReadWord(data + 4);
  const std::uint32_t last = tracer.lastReceived;
  // The permission lasts for one packet that passed the encryption check, whether or not that
  // packet needs it.
  const bool acceptGap = m_acceptNextGap;
  m_acceptNextGap = false;
  const std::uint64_t ahead = std::uint64_t{number} - last;  // only read when number > last
  // The test for 0 matters at the end of the number range: after 4294967295, last + 1 wraps to 0,
  // and packet 0 must not pass as the next one.
  if (number == last + 1 && number != 0) {
    tracer.lastReceived = number;
    // A copy, because the accumulator deciphers in place and the command is const.
    std::vector<std::uint8_t> bytes(data + headerLength, data + length);
    Deliver(bytes, encrypted, priorityClass);
    Drain();
    // The comparison is strict, so the acknowledgement goes out once more than kAckEvery packets
    // have come in since the last one.
    if (OnUdpToPartner() && tracer.lastReceived > tracer.lastAcknowledged + kAckEvery) {
      if (LegacyDataCmdSender* sender = Sender()) sender->SendAck();
    }
  } else if (number > last) {
    if (ahead < kMaxAhead) {
      // The gap is filed before the packet itself, since FilePlaceholders starts after the highest
      // buffered number. With last = 10 and number = 14, 11 to 13 are filed and requested, then 14
      // is stored; the other way round 14 would be the highest and the gap would never be filed.
      AskForGap(number);
      Buffer(number, data + headerLength, length - headerLength, priorityClass, encrypted);
    } else if (acceptGap) {
      // ahead - 1 is the number of missing packets, 3 for packet 14 after 10. The limit bounds how
      // many placeholders one permitted jump can create.
      if (ahead - 1 > kMaxBridgedGap) {
        Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): packet %2% after %3% leaves a gap of %4%, "
                           L"session ended") %
                session.remoteSessionId % number % last % (ahead - 1),
            400);
        session.EndSession(kChannelBrokenEndReason);
        return 0;
      }
      AskForGap(number);
      Buffer(number, data + headerLength, length - headerLength, priorityClass, encrypted);
    } else {
      Log(boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): packet dropped because PacketID=%2%, "
                         L"LastPacketReceived()=%3%") %
              session.remoteSessionId % number % last,
          300);
    }
  } else {
    // The number was already received, so the partner is told again how far this end has come.
    if (LegacyDataCmdSender* sender = Sender()) sender->SendAck();
  }
  return acknowledged;
}

std::uint32_t LegacyDataCmdReceiver::CmdResend(const oxhelper::CCommand& command) {
  const std::uint8_t* data = command.GetData();
  const std::uint32_t peerLastReceived = ReadWord(data + 4);
  const std::uint32_t first = ReadWord(data + 8);
  const std::uint32_t last = ReadWord(data + 12);
  // Both ends of the range count: 5 to 7 adds 3. The 64-bit sum keeps the full 32-bit range from
  // wrapping to 0, and a reversed range adds nothing.
  if (last >= first) GetSession().packetTracer->resendRequested += std::uint64_t{last} - first + 1;
  if (LegacyDataCmdSender* sender = Sender()) sender->ResendPackets(first, last);
  return peerLastReceived;
}

std::uint32_t LegacyDataCmdReceiver::CmdAck(const oxhelper::CCommand& command) {
  const std::uint8_t* data = command.GetData();
  const std::uint32_t peerLastSent = ReadWord(data);
  const std::uint32_t peerLastReceived = ReadWord(data + 4);
  const std::uint32_t last = GetSession().packetTracer->lastReceived;
  // Finds packets lost at the end of a burst, where no later data packet would reveal the gap. Off
  // UDP the placeholders are filed but no request is sent.
  if (peerLastSent > last) {
    // Never more placeholders than a data packet could file.
    const std::uint32_t upTo = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(peerLastSent, std::uint64_t{last} + kMaxAhead - 1));
    const std::uint32_t first = FilePlaceholders(upTo);
    if (first != 0 && OnUdpToPartner()) {
      if (LegacyDataCmdSender* sender = Sender()) sender->RequestResend(first, upTo);
    }
  }
  return peerLastReceived;
}

// Callers pass a number above lastReceived, so number - 1 cannot wrap. When the gap is already
// filed nothing is sent here, and repeating the request is left to Tick.
void LegacyDataCmdReceiver::AskForGap(std::uint32_t number) {
  const std::uint32_t first = FilePlaceholders(number - 1);
  if (first == 0) return;
  if (LegacyDataCmdSender* sender = Sender()) sender->RequestResend(first, number - 1);
}

// Files only numbers above both lastReceived and the highest buffered entry, and returns the first
// one filed, or 0 when there was nothing to add. With last = 10, a buffer up to 14 and upTo = 17,
// it files 15 to 17 and returns 15. Zero is unambiguous because start is at least 1.
std::uint32_t LegacyDataCmdReceiver::FilePlaceholders(std::uint32_t upTo) {
  const std::uint32_t last = GetSession().packetTracer->lastReceived;
  const std::uint32_t highest = m_buffer.empty() ? 0 : m_buffer.rbegin()->first;
  const std::uint64_t start = std::uint64_t{std::max(highest, last)} + 1;
  if (start > upTo) return 0;
  const std::uint64_t now = oxhelper::GetTickCountMs();
  // The counter has 64 bits because a 32-bit one could never exceed an upTo of 4294967295 and the
  // loop would not end.
  for (std::uint64_t n = start; n <= upTo; ++n) {
    Entry entry;
    entry.askedAt = now;
    m_buffer.emplace_hint(m_buffer.end(), static_cast<std::uint32_t>(n), std::move(entry));
  }
  ArmTick();
  return static_cast<std::uint32_t>(start);
}

void LegacyDataCmdReceiver::Buffer(std::uint32_t number, const std::uint8_t* data, std::uint32_t length,
                                   std::uint32_t priorityClass, bool encrypted) {
  // A packet replaces its placeholder; a repeat of a buffered packet keeps the first.
  Entry& entry = m_buffer[number];
  // Relies on a fresh Entry being a placeholder, so a number that was not in the map takes the
  // data as well.
  if (!entry.placeholder) return;
  entry.placeholder = false;
  entry.data.assign(data, data + length);
  entry.priorityClass = priorityClass;
  entry.encrypted = encrypted;
  m_bufferBytes += length;
  // Must stay last: going over the budget empties m_buffer and leaves entry dangling.
  ChargeBuffer();
}

void LegacyDataCmdReceiver::ChargeBuffer() {
  if (GetSession().byteBudget.Hold(SessionByteBudget::kLegacyReorderBuffer, m_bufferBytes)) return;
  // The channel breaks as an unreadable one does; what waited goes with it.
  m_accumulator.BreakOverBudget();
  m_buffer.clear();
  m_bufferBytes = 0;
  GetSession().byteBudget.Hold(SessionByteBudget::kLegacyReorderBuffer, 0);
}

void LegacyDataCmdReceiver::Forget(std::map<std::uint32_t, Entry>::iterator entry) {
  m_bufferBytes -= entry->second.data.size();
  m_buffer.erase(entry);
}

void LegacyDataCmdReceiver::Deliver(std::vector<std::uint8_t>& data, bool encrypted, std::uint32_t priorityClass) {
  m_accumulator.AddData(data.data(), static_cast<std::uint32_t>(data.size()), encrypted, priorityClass);
}

// Releases the unbroken run that follows lastReceived. If 11 has just been delivered and the
// buffer holds a placeholder for 11, data for 12 and a placeholder for 13, then 11 is dropped, 12
// is delivered and 13 stops the loop.
void LegacyDataCmdReceiver::Drain() {
  PacketTracer& tracer = *GetSession().packetTracer;
  bool drained = false;
  while (!m_buffer.empty() && !m_accumulator.IsBroken()) {
    auto it = m_buffer.begin();
    drained = true;
    // Typically the placeholder of the packet that has just arrived in order and so never went
    // through Buffer.
    if (it->first <= tracer.lastReceived) {
      Forget(it);
      continue;
    }
    if (it->first != tracer.lastReceived + 1 || it->second.placeholder) break;
    // Out of the buffer before it is delivered: a delivery can end the session.
    Entry entry = std::move(it->second);
    tracer.lastReceived = it->first;
    m_bufferBytes -= entry.data.size();
    m_buffer.erase(it);
    Deliver(entry.data, entry.encrypted, entry.priorityClass);
  }
  if (m_accumulator.IsBroken()) {
    m_buffer.clear();
    m_bufferBytes = 0;
  }
  if (drained) GetSession().byteBudget.Hold(SessionByteBudget::kLegacyReorderBuffer, m_bufferBytes);
}

// Keeps at most one wait pending. The handler runs on the strand and locks the record before it
// touches a member, because it captured a raw this; it clears m_tickArmed before calling Tick,
// which could not arm the next wait otherwise.
void LegacyDataCmdReceiver::ArmTick() {
  if (m_tickArmed || m_stopped) return;
  const auto remote = GetSession().LockRemoteSessionObject();
  if (!remote) return;
  if (!m_tickTimer) m_tickTimer = oxhelper::MakeDeadlineTimer(remote->GetStrand().get_inner_executor().context(), m_timers);
  m_tickArmed = true;
  oxhelper::AsyncWaitOn(*m_tickTimer, boost::posix_time::milliseconds(kResendTickMs), remote->GetStrand(),
                        [this, weak = GetSession().GetWeakSelf()](const boost::system::error_code& ec) {
                          const auto held = weak.lock();
                          if (!held) return;
                          m_tickArmed = false;
                          if (!ec) Tick();
                        });
}

// An empty buffer lets the timer lapse until FilePlaceholders arms it again. Off UDP nothing is
// requested, but the tick goes on, so requests resume if the carrier becomes UDP while packets are
// still missing.
void LegacyDataCmdReceiver::Tick() {
  if (m_stopped || m_buffer.empty()) return;
  if (OnUdpToPartner()) {
    LegacyDataCmdSender* sender = Sender();
    const std::uint64_t now = oxhelper::GetTickCountMs();
    for (auto& [number, entry] : m_buffer) {
      if (!entry.placeholder) continue;
      if (sender) sender->RequestResend(number, number);
      entry.askedAt = now;
    }
  }
  ArmTick();
}

}  // namespace oxnetwork
