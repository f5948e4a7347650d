/*
 * Sends commands over a stream split into buckets, each with its own compressor, and can send
 * stored packets again. FillStreamData writes a command into the buffers of its bucket; finished
 * packets wait in m_queue until GetNextPacket hands them over, subject to receivers and flow
 * control. Packets handed over for the first time are kept in m_storage, from which a restart or a
 * pause can refill the queue. Where both locks are needed, m_mutex is taken before m_queueMutex.
 * Delivery reports are collected first and sent to the hub later, outside the lock.
 */
#include "network/streams/DataBucketStreamOut.h"

#include <boost/format.hpp>

#include <algorithm>

#include "core/commands/CCmdDataStream.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "ipc/CInterProcessNetwork.h"
#include "platform/Clock.h"

namespace oxnetwork {


DataBucketStreamOut::DataBucketStreamOut(boost::asio::io_context& io, const std::vector<std::uint8_t>& sessionKey,
                                         std::uint32_t compression, bool adaptive, bool flag103,
                                         std::uint32_t requesterProcessTypes, std::weak_ptr<CInterProcessNetwork> hub,
                                         std::int32_t sessionId, bool report, bool doubleLayered,
                                         std::shared_ptr<const oxplatform::IClock> clock,
                                         const oxhelper::DeadlineTimerFactory& timers)
    : DataStreamOut(io, sessionKey, compression, adaptive, flag103, requesterProcessTypes, doubleLayered),
      m_flowControl(clock ? std::move(clock) : oxplatform::GetClock(), kFlowControlFactor),
      m_timer(oxhelper::MakeDeadlineTimer(io, timers)),
      m_hub(std::move(hub)),
      m_sessionId(sessionId),
      m_report(report) {
  m_bucket = true;
}

DataBucketStreamOut::~DataBucketStreamOut() = default;

// ---- filling and packets -----------------------------------------------------

bool DataBucketStreamOut::FillStreamData(oxhelper::BCommand& command, std::uint16_t& flags) {
  const std::optional<std::int32_t> bucketId = command.GetBucketId();
  if (!bucketId) {
    oxhelper::LogFormatted(boost::wformat(L"DataBucketStreamOut::FillStreamData: BucketID missing for %1%") %
                               command.ToString(),
                           300);
    m_bucketValid = false;
    return false;
  }
  // The limit also bounds the loop below, which makes every bucket up to the ID: ID 5 on an empty
  // list creates six.
  if (*bucketId < 0 || static_cast<std::uint32_t>(*bucketId) >= kBucketIdLimit) {
    // A receiver keeps no table that large: nothing of this bucket is sent.
    oxhelper::LogFormatted(boost::wformat(L"DataBucketStreamOut::FillStreamData: BucketID %1% out of range for %2%") %
                               *bucketId % command.ToString(),
                           300);
    m_bucketValid = false;
    return false;
  }
  m_currentBucket = static_cast<std::uint32_t>(*bucketId);
  m_bucketValid = true;
  // A restart drops the buckets of all IDs, not just this one, so the loop below builds new ones
  // with no compression history.
  if (flags & DataStreamFlag::kBucketRestart) m_buckets.clear();
  if (flags & DataStreamFlag::kReportDelivery) {
    const auto commandId = static_cast<std::uint32_t>(command.GetParamInt(oxhelper::BCommandParam::CommandId).second);
    // Zero means that no command waits for a report, and only one can wait. If 7 is waiting when 9
    // arrives, 7 is reported as replaced.
    if (const std::uint32_t previous = m_awaitingReport.exchange(commandId)) {
      QueueReportLocked(kReportReplaced, previous);
    }
    if (m_flowControl.IsPaused() && !m_flowControl.CanSend()) {
      // During a pause the report goes out without waiting for the packets. The ID is withdrawn,
      // if it is still this command's, so that HandOverLocked does not report it again as sent.
      std::uint32_t expected = commandId;
      m_awaitingReport.compare_exchange_strong(expected, 0);
      QueueReportLocked(kReportPaused, commandId);
    }
  }
  // Other values leave the compression as it was. A change applies to buckets made from here on;
  // existing ones take it in LastPacketMade.
  if (const std::int32_t asked = command.GetCompressionType(); asked >= 1 && asked <= 8) {
    m_compression = static_cast<std::uint32_t>(asked);
  }
  while (m_buckets.size() <= m_currentBucket) {
    Bucket bucket;
    bucket.main = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, m_compression, m_adaptive);
    if (m_doubleLayered) bucket.attached = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, 1, false);
    m_buckets.push_back(std::move(bucket));
  }
  Bucket& bucket = m_buckets[m_currentBucket];
  // A prioritized command starts from a reset compressor, so its main data does not build on what
  // the bucket compressed before. The flag is set even with compression 0, when nothing is reset.
  if (m_prioritizedCommand) {
    if (m_compression != 0) bucket.main->ResetCompression();
    flags |= DataStreamFlag::kCompressorReset;
  }
  // Must follow the reads of bucket, command ID and compression above, since the removal could
  // take those parameters away.
  command.RemoveReservedParams();
  WriteCommand(command, *bucket.main, bucket.attached.get());
  return true;
}

std::uint16_t DataBucketStreamOut::AdjustFlags(std::uint16_t flags, bool firstOfCommand, bool last) const {
  if (m_packetCounter == 0) flags |= DataStreamFlag::kStreamStart;
  // Of a command cut into three packets, only the first can keep the start, reset and restart
  // flags, and only the last the command-end and report flags; the middle one has none of them. A
  // single packet can keep both groups.
  if (!firstOfCommand) flags &= static_cast<std::uint16_t>(~(DataStreamFlag::kStreamStart | DataStreamFlag::kCompressorReset | DataStreamFlag::kBucketRestart));
  if (last) {
    flags |= DataStreamFlag::kLastOfCommand;
  } else {
    flags &= static_cast<std::uint16_t>(~(DataStreamFlag::kCommandEnd | DataStreamFlag::kReportDelivery));
  }
  if (oxhelper::GetEdition() == kMeetingEdition && (m_streamType == 25 || m_streamType == 26)) flags |= DataStreamFlag::kPlain;
  return flags;
}

DataStreamOut::Buffers DataBucketStreamOut::CurrentBuffers() {
  if (!m_bucketValid || m_currentBucket >= m_buckets.size()) return {};
  Bucket& bucket = m_buckets[m_currentBucket];
  return {bucket.main.get(), bucket.attached.get()};
}

std::uint16_t DataBucketStreamOut::PacketType() const {
  return m_doubleLayered ? kCmdDataBucketStreamDoubleLayered : kCmdDataBucketStream;
}

void DataBucketStreamOut::WriteExtraHeader(std::uint8_t* header, std::uint32_t counter) const {
  Put32(header + 12, m_currentBucket);
  Put32(header + 16, counter);  // the cipher counter: stays when the packet is renumbered
}

void DataBucketStreamOut::LastPacketMade(std::uint16_t flags) {
  if (m_prioritizedCommand || (flags & DataStreamFlag::kReportDelivery) == 0) return;
  // After a command that asks for a report, the main buffers of all buckets restart their
  // compressors, so later data in them needs no earlier history. Here a changed m_compression also
  // reaches existing buckets.
  for (Bucket& each : m_buckets) {
    each.main->SetCompression(m_compression);
    each.main->ResetCompression();
  }
}

// ---- hand-over to the send loop --------------------------------------------

bool DataBucketStreamOut::ParkLocked() {
  // Moves packets in order from the queue to the storage, stopping early once the storage holds
  // packets with none pending; the rest stay queued. True tells GetNextPacket that a resend can be
  // taken from the storage.
  while (!m_queue.empty() && !m_storage.HasStoredButNoPending()) {
    m_storage.Store(m_queue.front().command);
    m_queuedBytes -= m_queue.front().size;
    m_queue.pop_front();
  }
  return m_storage.HasStoredButNoPending();
}

// Numbers the packet only now, so resent packets continue the count: after 0, 1 and 2, a resend of
// those three goes out as 3, 4 and 5.
void DataBucketStreamOut::HandOverLocked(GetOutgoingPacketResult& result) {
  oxhelper::CCommand& packet = result.command;
  if (packet.GetLength() >= 4) Put32(packet.GetData() + 4, m_sendSequence);
  if (m_sendSequence == 0 && packet.GetLength() >= 2) packet.GetData()[2] |= DataStreamFlag::kStreamStart;
  ++m_sendSequence;
  std::uint16_t flags = 0;
  std::uint32_t number = 0;
  try {
    const oxhelper::CCmdDataStream header(packet);
    flags = header.GetFlags();
    number = header.GetPacketNumber();
  } catch (const oxhelper::CCmdDataStreamException&) {
    return;  // made here: never unreadable
  }
  m_flowControl.DataSent(number, packet.GetLength(), flags);
  // AdjustFlags leaves this flag only on a command's last packet, so a resend ends once that
  // command is completely handed over. The exchange yields the waiting ID just once.
  if (flags & DataStreamFlag::kReportDelivery) {
    m_resendRunning = false;
    m_restartPending = false;
    if (const std::uint32_t awaiting = m_awaitingReport.exchange(0)) QueueReportLocked(kReportSent, awaiting);
  }
}

bool DataBucketStreamOut::GetNextPacket(GetOutgoingPacketResult& result) {
  const bool receivers = HasReceivers();
  bool given = false;
  {
    std::lock_guard guard(*m_mutex);
    std::lock_guard queue(m_queueMutex);
    if (!receivers) {
      // With no receivers the mark goes back to 0, so that a later receiver is sent the stored
      // packets from the beginning.
      ParkLocked();
      m_storedCount = 0;
      m_restartPending = true;
    } else if (!m_restartPending && !m_flowControl.IsPaused()) {
      if (!m_queue.empty()) {
        result = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= result.size;
        // Stored before HandOverLocked renumbers it. m_storedCount then marks where a resend after
        // a pause begins.
        m_storage.Store(result.command);
        m_storedCount = m_storage.GetCount();
        HandOverLocked(result);
        given = true;
      }
    } else if (m_flowControl.CanSend()) {
      if (!m_resendRunning && ParkLocked()) {
        // With the mark at 3 and five packets stored, this takes those after the third and moves
        // the mark to 5.
        std::vector<oxhelper::CCommand> resend = m_storage.GetPacketsAfter(m_storedCount);
        m_storedCount = m_storage.GetCount();
        if (!resend.empty()) {
          // Walking backwards with push_front keeps the order: for a, b the queue gets b, then a
          // before it, ahead of whatever was waiting.
          for (auto it = resend.rbegin(); it != resend.rend(); ++it) {
            GetOutgoingPacketResult entry;
            entry.size = it->GetLength();
            entry.command = std::move(*it);
            m_queuedBytes += entry.size;
            m_queue.push_front(std::move(entry));
          }
          m_resendRunning = true;
        }
      }
      if (m_resendRunning && !m_queue.empty()) {
        result = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= result.size;
        HandOverLocked(result);
        given = true;
      }
    } else {
      ParkLocked();
      result.retryDelay = m_flowControl.GetRemainingPause();
    }
  }
  // Called after the locks are released, because it takes m_mutex itself and calls into the hub.
  SendReports();
  return given;
}

bool DataBucketStreamOut::IsQueueEmpty() {
  std::lock_guard guard(*m_mutex);
  std::lock_guard queue(m_queueMutex);
  // A due resend lies in the storage, so an empty queue alone does not mean that there is nothing
  // to send.
  if ((m_restartPending || m_flowControl.IsPaused()) && m_flowControl.CanSend() &&
      m_storage.HasStoredButNoPending() && m_storage.GetCount() > m_storedCount) {
    return false;  // a resend is due
  }
  return m_queue.empty();
}

bool DataBucketStreamOut::IsReadyToSend() { return HasReceivers(); }

std::uint32_t DataBucketStreamOut::GetHeaderSize() const { return m_doubleLayered ? 24 : 20; }

std::uint64_t DataBucketStreamOut::GetPendingBytes() {
  // The buckets change under the guard (a filling may add some).
  std::lock_guard guard(*m_mutex);
  std::uint64_t pending = 0;
  for (const Bucket& bucket : m_buckets) {
    pending += bucket.main ? bucket.main->GetPendingSize() : 0;
    pending += bucket.attached ? bucket.attached->GetPendingSize() : 0;
  }
  return pending;
}

std::uint64_t DataBucketStreamOut::KeptBytesLocked() { return m_storage.GetStoredBytes(); }

void DataBucketStreamOut::UpdateAcknowledged(std::uint32_t first, std::uint32_t second) {
  std::lock_guard guard(*m_mutex);
  m_flowControl.UpdateAcknowledged(first, second);
}

void DataBucketStreamOut::ResetResend() {
  std::lock_guard guard(*m_mutex);
  m_storedCount = 0;
  m_restartPending = true;
}

// ---- reports -----------------------------------------------------------------

void DataBucketStreamOut::QueueReportLocked(std::int32_t kind, std::uint32_t commandId) {
  if (m_report) m_reports.emplace_back(kind, commandId);
}

void DataBucketStreamOut::AfterQueue() { SendReports(); }

void DataBucketStreamOut::SendReports() {
  std::vector<std::pair<std::int32_t, std::uint32_t>> reports;
  {
    std::lock_guard guard(*m_mutex);
    reports.swap(m_reports);
  }
  if (reports.empty()) return;
  const std::shared_ptr<CInterProcessNetwork> hub = m_hub.lock();
  // The reports were already taken from the list, so without a hub they are dropped, not retried.
  if (!hub) return;
  for (const auto& [kind, commandId] : reports) {
    auto command = std::make_shared<oxhelper::BCommand>(kReportType);
    command->SetCommandClass(kReportClass);
    command->AddParamInt(1, kind);
    command->AddParamInt(2, static_cast<std::int32_t>(commandId));
    command->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, m_sourceParticipant.GetSessionNumber());
    hub->SendCommand(command, m_requesterProcessTypes.load(), m_sessionId, false);
  }
}

}  // namespace oxnetwork
