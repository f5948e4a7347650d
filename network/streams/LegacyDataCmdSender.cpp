#include "network/streams/LegacyDataCmdSender.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/StreamData.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/CCommandSender.h"
#include "network/streams/LegacyDataChannel.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace oxnetwork {

using namespace legacychannel;

namespace {

constexpr std::uint32_t kDirectedHeaderSize = 16;
constexpr std::uint32_t kDirectedWord = 16;
constexpr std::uint32_t kClassicHeaderSize = 8;
constexpr std::uint32_t kClassedHeaderSize = 12;

bool IsDeflateClass(std::uint32_t priorityClass) { return (priorityClass & 8u) != 0; }

// Moves every pending byte of one buffer to the end of another.
void MoveBytes(oxhelper::IStreamData& from, oxhelper::IStreamData& to) {
  const std::uint64_t pending = from.GetPendingSize();
  if (pending == 0) return;
  std::vector<std::uint8_t> bytes(pending);
  if (from.ReadData(bytes.data(), static_cast<std::uint32_t>(pending))) {
    to.AppendData(bytes.data(), static_cast<std::uint32_t>(pending), false);
  }
}

}  // namespace

bool LegacyDataCmdSender::ClassStream::HasBytes() const {
  return !written->IsEmpty() || (deflated && !deflated->IsEmpty());
}

LegacyDataCmdSender::LegacyDataCmdSender(OXSessionInformation& session, oxhelper::DeadlineTimerFactory timers,
                                         std::uint64_t queueCap)
    : ILegacyDataSender(session),
      m_timers(timers ? std::move(timers) : oxhelper::GetDefaultDeadlineTimerFactory()),
      m_queue(queueCap) {
  // The numbering both ends of the channel share.
  if (!session.packetTracer) session.packetTracer = std::make_shared<PacketTracer>();
}

LegacyDataCmdSender::~LegacyDataCmdSender() = default;

// ---- any thread --------------------------------------------------------------

void LegacyDataCmdSender::SendDataCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  // The caller keeps its command; the strand works on a copy (parameter
  // buffers are shared, not copied).
  auto copy = std::make_shared<oxhelper::BCommand>(*command);
  PostToSessionStrand(GetSession(), L"LegacyDataCmdSender", L"data command", [this, copy]() {
    const std::int32_t param = copy->GetParamInt(kClassParam).second;
    const std::uint32_t priorityClass = param == 0 ? kDefaultClass : static_cast<std::uint32_t>(param) & 0xFFu;
    copy->RemoveReservedParams();
    copy->SerializeToStreamData(*StreamOf(priorityClass).written);
    if (priorityClass != 128 && priorityClass != kDefaultClass) GetSession().prioritisedSending = true;
    TriggerSendAllData();
  });
}

void LegacyDataCmdSender::Start() {
  PostToSessionStrand(GetSession(), L"LegacyDataCmdSender", L"start", [this]() { SendAllData(); });
}

void LegacyDataCmdSender::SendRawData(const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass) {
  PostToSessionStrand(GetSession(), L"LegacyDataCmdSender", L"raw data", [this, bytes, priorityClass]() {
    if (!bytes.empty()) {
      StreamOf(priorityClass & 0xFFu).written->AppendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
    }
    TriggerSendAllData();
  });
}

void LegacyDataCmdSender::SetBandwidthLimit(std::uint32_t bytesPerSecond) {
  // Kept at once: the outgoing road sets it before the router connection, and
  // so the remote session, exists.
  m_bandwidthLimit = bytesPerSecond;
}

void LegacyDataCmdSender::WhenSent(std::function<void()> then) {
  if (!then) return;
  auto shared = std::make_shared<std::function<void()>>(std::move(then));
  const bool posted = PostToSessionStrand(GetSession(), L"LegacyDataCmdSender", L"when sent", [this, shared]() {
    m_whenSent.push_back(std::move(*shared));
    if (m_whenSent.size() == 1) {
      if (const auto remote = GetSession().LockRemoteSessionObject()) {
        oxhelper::AsyncWaitOn(Timer(m_whenSentTimer), boost::posix_time::milliseconds(kWhenSentLimitMs),
                              remote->GetStrand(),
                              [this, weak = GetSession().GetWeakSelf()](const boost::system::error_code& ec) {
                                const auto held = weak.lock();
                                if (!held || ec || m_whenSent.empty()) return;
                                Log(boost::wformat(L"LegacyDataCmdSender[%1%]::WhenSent(): not sent within %2% ms") %
                                        GetSession().remoteSessionId % kWhenSentLimitMs,
                                    300);
                                RunWhenSent();
                              });
      }
    }
    // What was written before may still wait for its send.
    SendAllData();
  });
  if (!posted && *shared) (*shared)();
}

void LegacyDataCmdSender::RunWhenSent() {
  if (m_whenSent.empty()) return;
  if (m_whenSentTimer) m_whenSentTimer->Cancel();
  std::vector<std::function<void()>> calls;
  calls.swap(m_whenSent);
  for (const auto& call : calls) call();
}

void LegacyDataCmdSender::Shutdown() {
  const auto stop = [this]() {
    m_stopped = true;
    GetSession().byteBudget.Hold(SessionByteBudget::kLegacySendQueue, 0);
    if (m_ackTimer) m_ackTimer->Cancel();
    if (m_waitTimer) m_waitTimer->Cancel();
    RunWhenSent();
  };
  if (!PostToSessionStrand(GetSession(), L"LegacyDataCmdSender", L"stop", stop)) stop();
}

// ---- the strand ----------------------------------------------------------------

LegacyDataCmdSender::ClassStream& LegacyDataCmdSender::StreamOf(std::uint32_t priorityClass) {
  auto it = m_streams.find(priorityClass);
  if (it == m_streams.end()) {
    ClassStream stream;
    stream.written = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, oxhelper::StreamCompression_Plain,
                                                false);
    if (IsDeflateClass(priorityClass)) {
      stream.deflated = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress,
                                                   oxhelper::StreamCompression_Level6, false);
    }
    it = m_streams.emplace(priorityClass, std::move(stream)).first;
  }
  return it->second;
}

bool LegacyDataCmdSender::EncryptionReady() const {
  const OXSessionInformation& session = GetSession();
  const std::int32_t status = session.encryptionStatus.load();
  return (status == OXSessionInformation::kEncryptionActive || status == OXSessionInformation::kEncryptionMeeting) &&
         session.sessionEncryption;
}

std::uint32_t LegacyDataCmdSender::PartnerVersion() const { return GetSession().partnerIdentifyWords[0]; }

bool LegacyDataCmdSender::OnUdpToPartner() const {
  const OXSessionInformation& session = GetSession();
  return session.carrierControl && session.carrierControl->GetCarrierType() == oxhelper::CarrierType::UdpToPartner;
}

oxhelper::IDeadlineTimer& LegacyDataCmdSender::Timer(std::unique_ptr<oxhelper::IDeadlineTimer>& timer) {
  if (!timer) {
    const auto remote = GetSession().LockRemoteSessionObject();
    timer = oxhelper::MakeDeadlineTimer(remote->GetStrand().get_inner_executor().context(), m_timers);
  }
  return *timer;
}

void LegacyDataCmdSender::TriggerSendAllData() { Start(); }

void LegacyDataCmdSender::MoveToDefaultClass() {
  ClassStream& target = StreamOf(kDefaultClass);
  for (auto& [priorityClass, stream] : m_streams) {
    if (priorityClass == kDefaultClass || stream.written->IsEmpty()) continue;
    if (m_channelBytes < kChannelHeaderSize) return;  // the header goes first, as it is
    MoveBytes(*stream.written, *target.written);
  }
}

void LegacyDataCmdSender::SendAllData() {
  SendNextPacket();
  if (!m_sending && !m_waiting) RunWhenSent();
}

void LegacyDataCmdSender::SendNextPacket() {
  if (m_sending || m_waiting || m_stopped) return;
  OXSessionInformation& session = GetSession();
  const bool directed = session.directedDataTarget.IsValid();
  if (!directed && !EncryptionReady()) {
    Log(boost::wformat(L"LegacyDataCmdSender[%1%]::SendAllData(): encryption not ready!") % session.remoteSessionId,
        100);
    return;
  }
  const bool classic = !directed && PartnerVersion() < kFirstVersionWithClasses;
  const std::uint32_t headerLength = directed ? kDirectedHeaderSize : classic ? kClassicHeaderSize : kClassedHeaderSize;
  const std::uint32_t maxPacket = GetMaxPacketSize();
  if (headerLength >= maxPacket) {
    Log(boost::wformat(L"LegacyDataCmdSender[%1%]:::SendAllData(): maxPacketSize <= headerSize") %
            session.remoteSessionId,
        200);
    return;
  }
  if (classic) MoveToDefaultClass();

  // The highest class that holds bytes.
  std::uint32_t priorityClass = 0;
  ClassStream* stream = nullptr;
  for (auto& [candidate, candidateStream] : m_streams) {
    if (candidateStream.HasBytes()) {
      priorityClass = candidate;
      stream = &candidateStream;
      break;
    }
  }
  if (!stream) return;

  // Towards a classic partner the channel header leaves as it is, whatever
  // class holds it.
  const bool rawHeader = classic && m_channelBytes < kChannelHeaderSize && priorityClass != kDefaultClass;
  oxhelper::IStreamData* source = stream->written.get();
  if (stream->deflated && !rawHeader) {
    if (!stream->written->IsEmpty()) {
      std::vector<std::uint8_t> bytes(stream->written->GetPendingSize());
      stream->written->ReadData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      stream->deflated->AppendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true);
    }
    source = stream->deflated.get();
  }
  std::uint64_t room = maxPacket - headerLength;
  if (rawHeader) room = std::min<std::uint64_t>(room, kChannelHeaderSize - m_channelBytes);
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, source->GetPendingSize()));
  if (count == 0) return;

  oxhelper::CCommand command;
  std::uint8_t* data = nullptr;
  oxhelper::CarrierType selection = kNumberedSelection;
  if (directed) {
    command.SetData(kCmdDataDirected, nullptr, 0);
    command.AllocateData(headerLength + count);
    data = command.GetData();
    std::memset(data, 0, headerLength);
    WriteWord(data, kDirectedWord);
    data[5] = static_cast<std::uint8_t>(priorityClass);
    WriteWord(data + 8, static_cast<std::uint32_t>(session.directedDataTarget.GetSessionNumber()));
    WriteWord(data + 12, static_cast<std::uint32_t>(session.directedDataTarget.GetClientNumber()));
    selection = oxhelper::CarrierType::Router;
  } else {
    command.SetData(classic ? kCmdData3Encrypted : kCmdData4, nullptr, 0);
    command.AllocateData(headerLength + count);
    data = command.GetData();
    std::memset(data, 0, headerLength);
    if (!classic) {
      data[8] = 1;
      data[9] = static_cast<std::uint8_t>(priorityClass);
    }
  }
  source->ReadData(data + headerLength, count);
  command.SetPriorityClass(classic ? kDefaultClass : priorityClass);
  if (!directed) {
    PacketTracer& tracer = *session.packetTracer;
    const std::uint32_t number = tracer.lastSent + 1;
    WriteWord(data, number);
    WriteWord(data + 4, tracer.lastReceived);
    if (!session.sessionEncryption->Encrypt(data + headerLength, count, 0)) {
      Log(boost::wformat(L"LegacyDataCmdSender[%1%]::SendAllData(): encryption failed, session ended") %
              session.remoteSessionId,
          400);
      session.EndSession(kChannelBrokenEndReason);
      return;
    }
    QueuedPacket queued;
    queued.number = number;
    queued.data.assign(data + headerLength, data + headerLength + count);
    queued.priorityClass = classic ? kDefaultClass : priorityClass;
    queued.encrypted = true;
    std::uint32_t dropped = 0;
    m_queue.Add(std::move(queued), &dropped);
    if (dropped != 0) {
      Log(boost::wformat(L"LegacyDataCmdSender[%1%]::SendAllData(): %2% unacknowledged packets dropped, up to %3%") %
              session.remoteSessionId % dropped % m_queue.DroppedByCapThrough(),
          300);
    }
    tracer.lastSent = number;
    tracer.lastAcknowledged = tracer.lastReceived;
    m_channelBytes += count;
    if (!ChargeQueue()) return;
  }

  const std::uint64_t now = oxhelper::GetTickCountMs();
  while (!m_samples.empty() && now - m_samples.front().time > kSampleWindowMs) {
    m_sentTotal -= m_samples.front().bytes;
    m_samples.pop_front();
  }
  m_sending = true;
  const std::uint32_t size = command.GetLength();
  const bool large = size > kLargePacketSize;
  if (large) {
    m_samples.push_back({now, size});
    m_sentTotal += size;
  }
  if (!directed) m_queue.StampLast(now);
  if (!session.carrierCommandSender) {
    m_sending = false;
    return;
  }
  session.carrierCommandSender->SendCCommand(
      command,
      [this, weak = session.GetWeakSelf(), large](const boost::system::error_code& result) {
        std::shared_ptr<OXSessionInformation> held = weak.lock();
        if (!held) return;
        PostToSessionStrand(*held, L"LegacyDataCmdSender", L"send completion",
                            [this, result, large]() { HandleWrite(result, large); });
      },
      {}, selection);
}

void LegacyDataCmdSender::HandleWrite(const boost::system::error_code& result, bool large) {
  if (!m_sending) {
    Log(boost::wformat(L"LegacyDataCmdSender[%1%]::HandleWrite(): !m_Sending") % GetSession().remoteSessionId, 300);
    return;
  }
  m_sending = false;
  if (result) {
    // Nothing more leaves on this carrier.
    RunWhenSent();
    return;
  }
  RestartAckTimer();
  const std::uint32_t limit = m_bandwidthLimit.load();
  if (large && limit != 0 && !m_samples.empty() && !m_stopped) {
    // 64 bits: five megabytes at ten megabytes a second are due in 500 ms.
    const std::uint64_t due = m_sentTotal * 1000u / limit;
    const std::uint64_t elapsed = oxhelper::GetTickCountMs() - m_samples.front().time;
    if (elapsed < due) {
      m_waiting = true;
      const auto remote = GetSession().LockRemoteSessionObject();
      if (!remote) return;
      oxhelper::AsyncWaitOn(Timer(m_waitTimer), boost::posix_time::milliseconds(static_cast<std::int64_t>(due - elapsed)),
                            remote->GetStrand(),
                            [this, weak = GetSession().GetWeakSelf()](const boost::system::error_code& ec) {
                              if (const auto held = weak.lock()) HandleWait(ec);
                            });
      return;
    }
  }
  TriggerSendAllData();
}

void LegacyDataCmdSender::HandleWait(const boost::system::error_code& result) {
  if (!m_waiting) {
    Log(boost::wformat(L"LegacyDataCmdSender[%1%]::HandleWait(): !m_Waiting") % GetSession().remoteSessionId, 300);
    return;
  }
  m_waiting = false;
  if (!result) TriggerSendAllData();
}

void LegacyDataCmdSender::RestartAckTimer() {
  if (m_stopped || !OnUdpToPartner()) return;
  const auto remote = GetSession().LockRemoteSessionObject();
  if (!remote) return;
  const PacketTracer& tracer = *GetSession().packetTracer;
  const std::uint32_t delay =
      !m_queue.Empty() || tracer.lastAcknowledged < tracer.lastReceived ? kAckDelayBusyMs : kAckDelayIdleMs;
  oxhelper::AsyncWaitOn(Timer(m_ackTimer), boost::posix_time::milliseconds(delay), remote->GetStrand(),
                        [this, weak = GetSession().GetWeakSelf()](const boost::system::error_code& ec) {
                          const auto held = weak.lock();
                          if (held && !ec && !m_stopped) SendAck();
                        });
}

void LegacyDataCmdSender::SendNumbered(oxhelper::CCommand& command) {
  if (GetSession().carrierCommandSender) GetSession().carrierCommandSender->SendCCommand(command, {}, {}, kNumberedSelection);
}

void LegacyDataCmdSender::SendAck() {
  PacketTracer& tracer = *GetSession().packetTracer;
  std::uint8_t payload[kAckPacketSize];
  WriteWord(payload, tracer.lastSent);
  WriteWord(payload + 4, tracer.lastReceived);
  oxhelper::CCommand command(kCmdAckPacket, payload, sizeof payload);
  SendNumbered(command);
  tracer.lastAcknowledged = tracer.lastReceived;
  RestartAckTimer();
}

void LegacyDataCmdSender::RequestResend(std::uint32_t first, std::uint32_t last) {
  PacketTracer& tracer = *GetSession().packetTracer;
  tracer.lastAcknowledged = tracer.lastReceived;
  std::uint8_t payload[kResendPacketsSize];
  WriteWord(payload, tracer.lastSent);
  WriteWord(payload + 4, tracer.lastReceived);
  WriteWord(payload + 8, first);
  WriteWord(payload + 12, last);
  oxhelper::CCommand command(kCmdResendPackets, payload, sizeof payload);
  SendNumbered(command);
  if (last >= first) tracer.resendRequested += std::uint64_t{last} - first + 1;
  RestartAckTimer();
}

void LegacyDataCmdSender::AckReceived(std::uint32_t number) {
  m_queue.RemoveUpTo(number);
  m_ackedThrough = std::max(m_ackedThrough, number);
  ChargeQueue();
}

bool LegacyDataCmdSender::ChargeQueue() {
  OXSessionInformation& session = GetSession();
  if (m_overBudget) return false;
  if (m_stopped || session.byteBudget.Hold(SessionByteBudget::kLegacySendQueue, m_queue.TotalBytes())) return true;
  m_overBudget = true;
  Log(boost::wformat(L"LegacyDataCmdSender[%1%]::SendAllData(): the session holds %2% bytes, more than %3%, "
                     L"session ended") %
          session.remoteSessionId % session.byteBudget.Total() % session.byteBudget.Limit(),
      400);
  session.byteBudget.Hold(SessionByteBudget::kLegacySendQueue, 0);
  session.EndSession(kChannelBrokenEndReason);
  return false;
}

void LegacyDataCmdSender::ResendPackets(std::uint32_t first, std::uint32_t last) {
  if (last < first) return;
  OXSessionInformation& session = GetSession();
  const std::uint32_t dropped = m_queue.DroppedByCapThrough();
  if (dropped > m_ackedThrough && first <= dropped && last > m_ackedThrough) {
    Log(boost::wformat(L"LegacyDataCmdSender[%1%]::ResendPackets(): packets %2%-%3% asked for again, dropped "
                       L"unacknowledged up to %4%, session ended") %
            session.remoteSessionId % first % last % dropped,
        400);
    session.EndSession(kChannelBrokenEndReason);
    return;
  }
  const std::vector<const QueuedPacket*> packets = m_queue.Range(first, last);
  if (packets.empty()) return;
  const bool classic = PartnerVersion() < kFirstVersionWithClasses;
  const std::uint32_t headerLength = classic ? kClassicHeaderSize : kClassedHeaderSize;
  const std::uint32_t lastReceived = session.packetTracer->lastReceived;
  for (const QueuedPacket* packet : packets) {
    // The queued bytes keep the flag they were queued with: a packet that
    // left enciphered never goes again marked plain.
    oxhelper::CCommand command;
    command.SetData(classic ? (packet->encrypted ? kCmdData3Encrypted : kCmdData3) : kCmdData4, nullptr, 0);
    const auto size = static_cast<std::uint32_t>(headerLength + packet->data.size());
    command.AllocateData(size);
    std::uint8_t* data = command.GetData();
    std::memset(data, 0, headerLength);
    WriteWord(data, packet->number);
    WriteWord(data + 4, lastReceived);
    if (!classic) {
      data[8] = packet->encrypted ? 1 : 0;
      data[9] = static_cast<std::uint8_t>(packet->priorityClass);
    }
    if (!packet->data.empty()) std::memcpy(data + headerLength, packet->data.data(), packet->data.size());
    command.SetPriorityClass(packet->priorityClass);
    SendNumbered(command);
  }
  RestartAckTimer();
}

}  // namespace oxnetwork
