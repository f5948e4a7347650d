/*
 * Turns commands into numbered, enciphered packets and holds them until the send loop takes them.
 * A command is serialised into the compressor, MakePacket drains the buffers packet by packet, and
 * the finished packets join the queue together. The packet counter links the steps: it numbers the
 * packets, marks the stream's first one and selects the key stream, so numbering and queueing
 * happen under one hold of the guard. Compression changes and closing use the same guard and
 * queue, which fixes their place among the commands.
 */
#include "network/streams/DataStreamOut.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>

#include "core/commands/DoubleLayeredDataBCommandParser.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "platform/Clock.h"

namespace oxnetwork {


DataStreamOut::DataStreamOut(boost::asio::io_context& io, const std::vector<std::uint8_t>& sessionKey,
                             std::uint32_t compression, bool adaptive, bool flag103,
                             std::uint32_t requesterProcessTypes, bool doubleLayered)
    : m_adaptive(adaptive),
      m_requesterProcessTypes(requesterProcessTypes),
      m_compressor(IsValidCompression(compression)
                       ? oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, compression, adaptive)
                       : nullptr),
      m_strand(boost::asio::make_strand(io)) {
  m_compression = compression;
  m_prioritizedCommand = flag103;
  m_doubleLayered = doubleLayered;
  // The attached buffer has compression 1 whatever the stream uses, and ChangeCompression leaves
  // it as it is.
  if (doubleLayered) m_attached = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, 1, false);
  if (sessionKey.size() == oxhelper::CAESEncryption::kSessionKeyLength) {
    m_hasKey = m_cipher.ReadEncryptionSessionKey(sessionKey.data(), static_cast<std::uint32_t>(sessionKey.size()));
  }
}

DataStreamOut::~DataStreamOut() = default;

std::uint64_t DataStreamOut::NowMicroseconds() { return oxplatform::GetClock()->BootTimeNanoseconds() / 1000; }

// ---- packetising -------------------------------------------------------------

void DataStreamOut::QueueCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t maxPacketSize) {
  if (!command) return;
  std::shared_ptr<SendAcknowledgeTask> task;
  if (command->GetParamBool(oxhelper::BCommandParam::WaitsForAnswer).second) {
    // Built from the command before FillStreamData calls RemoveReservedParams and changes it.
    task = std::make_shared<SendAcknowledgeTask>(*command);
  }
  bool unusable = false;
  {
    std::lock_guard guard(*m_mutex);
    if (m_closing) return;
    // The size test protects the unsigned subtraction in MakePacket. With a 12-byte header a
    // maximum of 13 still carries one byte per packet, 12 is refused, and 0 would wrap to a room
    // of almost 4 GB.
    if (!m_compressor || !m_hasKey || maxPacketSize <= GetHeaderSize()) {
      unusable = true;
    } else {
      std::uint16_t flags = command->GetFlags();
      if (FillStreamData(*command, flags)) {
        // The command's packets are made clear, enciphered together, and
        // only then queued for the send loop.
        std::vector<GetOutgoingPacketResult> packets;
        std::vector<oxhelper::CAESEncryption::Piece> deferred;
        bool first = true;
        while (std::optional<GetOutgoingPacketResult> packet =
                   MakePacket(first, maxPacketSize, flags, task, &deferred)) {
          packets.push_back(std::move(*packet));
          first = false;
        }
        // The pieces point into the bodies of the packets held above, so those packets must stay
        // alive and their body buffers in place until this returns.
        EncipherDeferred(deferred);
        std::lock_guard queue(m_queueMutex);
        for (GetOutgoingPacketResult& packet : packets) {
          m_queuedBytes += packet.size;
          m_queue.push_back(std::move(packet));
        }
      }
    }
  }
  if (unusable) {
    oxhelper::LogFormatted(boost::wformat(L"DataStreamOut::QueueCommand(): stream %1% cannot send (compression %2%, "
                                          L"key %3%, packet size %4%), %5% dropped") %
                               m_streamId % m_compression % (m_hasKey ? 1 : 0) % maxPacketSize % command->ToString(),
                           300);
  }
  // Reached with the guard released, also when the command was dropped as unusable or gave no
  // packets, but not after the early returns for a null command or a closing stream.
  AfterQueue();
}

bool DataStreamOut::FillStreamData(oxhelper::BCommand& command, std::uint16_t& flags) {
  // Must come before the test below, so that a pending change takes the reset branch even for a
  // command without restart flags.
  if (m_compressor->IsCompressionChangePending()) flags |= DataStreamFlag::kCompressorReset;
  if (m_prioritizedCommand || (flags & (DataStreamFlag::kStreamStart | DataStreamFlag::kCompressorReset))) {
    const std::int32_t asked = command.GetCompressionType();
    // On a stream of compression 4, a command asking for 6 switches it to 6, while 0, 1 or 9 is
    // ignored. A stream of compression 1 keeps it whatever is asked.
    if (asked >= 2 && asked <= 8 && static_cast<std::uint32_t>(asked) != m_compression && m_compression != 1) {
      m_compression = static_cast<std::uint32_t>(asked);
      m_compressor->SetCompression(m_compression);
    }
    if (m_compression != 0) m_compressor->ResetCompression();
    flags |= DataStreamFlag::kCompressorReset;
  }
  // Removed before serialising, so that these parameters do not travel to the receiver.
  command.RemoveReservedParams();
  WriteCommand(command, *m_compressor, m_doubleLayered ? m_attached.get() : nullptr);
  return true;
}

void DataStreamOut::WriteCommand(oxhelper::BCommand& command, oxhelper::IStreamData& main,
                                 oxhelper::IStreamData* attached) {
  if (attached && command.GetAttachedCommand()) {
    oxhelper::BCommand& inner = *command.GetAttachedCommand();
    // The outer command's kind has to be added before the inner one is serialised, or it would be
    // missing from the attached bytes. This changes the caller's attached command itself.
    inner.AddParamByte(oxhelper::BCommandParam::OuterCommandKind,
                       oxhelper::DoubleLayeredDataBCommandParser::OuterCommandKind(command));
    inner.SerializeToStreamData(*attached);
  }
  command.SerializeToStreamData(main);
}

std::uint16_t DataStreamOut::AdjustFlags(std::uint16_t flags, bool firstOfCommand, bool last) const {
  // Relies on MakePacket calling this before it raises the counter: 0 means that no packet has
  // been numbered yet. Example on a running enciphered stream: a command with flags 0x06 cut in
  // three gives 0x04, 0x00 and 0x82, as the reset stays on the first packet and the command end on
  // the last.
  if (m_packetCounter == 0) flags |= DataStreamFlag::kStreamStart;
  if (!firstOfCommand) flags &= static_cast<std::uint16_t>(~(DataStreamFlag::kStreamStart | DataStreamFlag::kCompressorReset));
  if (last) {
    flags |= DataStreamFlag::kLastOfCommand;
    flags &= static_cast<std::uint16_t>(~(DataStreamFlag::kBucketRestart | DataStreamFlag::kReportDelivery));
  } else {
    flags &= static_cast<std::uint16_t>(~(DataStreamFlag::kCommandEnd | DataStreamFlag::kBucketRestart | DataStreamFlag::kReportDelivery));
  }
  if (oxhelper::GetEdition() == kMeetingEdition && (m_streamType == 25 || m_streamType == 26)) flags |= DataStreamFlag::kPlain;
  return flags;
}

void DataStreamOut::EncipherPayload(std::uint8_t* payload, std::uint32_t length, std::uint32_t counter) {
  // Packet 5 of stream 3 starts at 0x300000005. The receiver needs the same number to decipher, so
  // the counter in the header must not change once the payload is enciphered.
  m_cipher.Encrypt(payload, length, PacketKeyStreamStart(counter, m_streamId));
}

void DataStreamOut::EncipherDeferred(const std::vector<oxhelper::CAESEncryption::Piece>& deferred) {
  if (deferred.empty()) return;
  if (m_cipher.EncryptPieces(deferred.data(), deferred.size())) return;
  // Not side by side (no key): one by one, as the cipher then does.
  for (const oxhelper::CAESEncryption::Piece& piece : deferred) m_cipher.Encrypt(piece.data, piece.length, piece.resync);
}

DataStreamOut::Buffers DataStreamOut::CurrentBuffers() { return {m_compressor.get(), m_attached.get()}; }

std::uint16_t DataStreamOut::PacketType() const {
  return m_doubleLayered ? kCmdDataStreamDoubleLayered : kCmdDataStream;
}

std::optional<DataStreamOut::GetOutgoingPacketResult> DataStreamOut::MakePacket(
    bool firstOfCommand, std::uint32_t maxPacketSize, std::uint16_t flags,
    const std::shared_ptr<SendAcknowledgeTask>& task, std::vector<oxhelper::CAESEncryption::Piece>* deferred) {
  const Buffers buffers = CurrentBuffers();
  if (!buffers.main) return std::nullopt;
  const std::uint64_t attachedWaiting = buffers.attached ? buffers.attached->GetPendingSize() : 0;
  const std::uint64_t waiting = buffers.main->GetPendingSize() + attachedWaiting;
  // Empty buffers are what ends the packet loop in QueueCommand.
  if (waiting == 0) return std::nullopt;
  const std::uint32_t headerSize = GetHeaderSize();
  // With a maximum of 1400 and a 12-byte header the room is 1388, so 3000 waiting bytes go out as
  // 1388, 1388 and 224.
  const std::uint32_t room = maxPacketSize - headerSize;
  // A command that fills the last packet exactly still ends in it.
  const bool last = waiting <= room;
  flags = AdjustFlags(flags, firstOfCommand, last);
  const auto payload = static_cast<std::uint32_t>(std::min<std::uint64_t>(waiting, room));
  // Attached bytes go first. With 1384 bytes of room, 2000 attached and 1000 main bytes become
  // 1384 attached, then 616 attached with 768 main, then 232 main.
  const auto attachedPart = static_cast<std::uint32_t>(std::min<std::uint64_t>(payload, attachedWaiting));
  const std::uint32_t counter = ++m_packetCounter;

  // The packet is written straight into the command's body.
  GetOutgoingPacketResult result;
  result.command = oxhelper::CCommand(PacketType());
  result.command.AllocateData(headerSize + payload);
  std::uint8_t* const body = result.command.GetData();
  Put16(body, static_cast<std::uint16_t>(headerSize));
  Put16(body + 2, flags);
  Put32(body + 4, counter);
  Put32(body + 8, m_streamId);
  WriteExtraHeader(body, counter);
  // The last four header bytes tell the receiver where the attached part ends and the main part
  // begins.
  if (m_doubleLayered) Put32(body + headerSize - 4, attachedPart);
  std::uint8_t* data = body + headerSize;
  if (attachedPart) buffers.attached->ReadData(data, attachedPart);
  buffers.main->ReadData(data + attachedPart, payload - attachedPart);
  if ((flags & DataStreamFlag::kPlain) == 0) {
    // The attached part stays clear; the cipher covers the main part that follows it. A packet of
    // attached bytes alone adds no piece to the deferred list.
    if (deferred && payload != attachedPart) {
      deferred->push_back({data + attachedPart, payload - attachedPart, PacketKeyStreamStart(counter, m_streamId)});
    } else {
      EncipherPayload(data + attachedPart, payload - attachedPart, counter);
    }
  }

  // Bit 1 marks the first packet, 2 the last and 4 a prioritised stream: a prioritised command
  // that fits one packet gets 7, a middle packet of an ordinary stream 0.
  std::uint8_t carrierFlags = firstOfCommand ? (m_prioritizedCommand ? 5 : 1) : (m_prioritizedCommand ? 4 : 0);
  if (last) carrierFlags |= 2;
  result.command.SetFlags(carrierFlags);
  result.size = result.command.GetLength();
  result.flag106 = m_cached && (counter == 1 || m_flag106Latch.load() != 0);
  RecordSendTime();
  if (last) {
    // Tied to the last packet, so the requester is not answered while earlier parts of the command
    // still wait in the queue.
    if (task) AddSendCallback(result, task);
    LastPacketMade(flags);
  }
  return result;
}

void DataStreamOut::AddSendCallback(GetOutgoingPacketResult& result, const std::shared_ptr<SendAcknowledgeTask>& task) {
  // The earlier callback is moved into the new one and runs before the answer, so several can be
  // chained on one packet.
  result.sendCallback = [previous = std::move(result.sendCallback), task](const boost::system::error_code& error) {
    if (previous) previous(error);
    SendAcknowledgeTask::HandleSendAcknowledges(error, *task);
  };
}

// ---- closing and compression -----------------------------------------------------

void DataStreamOut::CloseWhenAllDataSent(std::function<void()> callback) {
  // Kept outside the locked scope so that the callback runs without the guard or the queue's lock
  // and may call back into the stream.
  std::function<void()> runNow;
  {
    std::lock_guard guard(*m_mutex);
    if (m_closing) return;
    // Set under the guard, so QueueCommand and ChangeCompression add nothing afterwards and the
    // packet at the back of the queue stays the last one. A second call returns without running
    // its callback.
    m_closing = true;
    std::lock_guard queue(m_queueMutex);
    if (m_queue.empty()) {
      runNow = std::move(callback);
    } else {
      GetOutgoingPacketResult& last = m_queue.back();
      last.sendCallback = [callback = std::move(callback), previous = std::move(last.sendCallback)](
                              const boost::system::error_code& error) {
        // The close callback runs before the packet's earlier callback and whatever the error, so
        // a failed send also completes the close.
        if (callback) callback();
        if (previous) previous(error);
      };
    }
  }
  if (runNow) runNow();
}

void DataStreamOut::ChangeCompression(std::uint32_t compression, const oxhelper::BCommand& metaCommand) {
  const oxhelper::ByteArrayTuple meta = metaCommand.Serialize();
  std::shared_ptr<oxhelper::IStreamData> old;  // released after the guard
  std::lock_guard guard(*m_mutex);
  if (m_closing || m_compression == 1 || compression == m_compression || !IsValidCompression(compression)) return;
  m_compression = compression;
  // QueueCommand drains the compressor before it releases the guard, so no part of an earlier
  // command is left in the one replaced here.
  old = std::exchange(m_compressor, oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, compression, m_adaptive));
  // The embedded command travels as the stream's data does: enciphered
  // unless the stream's packets go plain (the receiver takes a meta packet
  // of an enciphered stream only as the cipher carries it).
  const bool plain = !m_hasKey || (AdjustFlags(0, true, true) & DataStreamFlag::kPlain) != 0;
  // The header is 12 bytes for a double-layered stream too: a meta packet goes out as the plain
  // packet type and has no attached length.
  std::vector<std::uint8_t> body(12 + meta.first);
  Put16(body.data(), 12);
  Put16(body.data() + 2, static_cast<std::uint16_t>(DataStreamFlag::kMeta | (plain ? DataStreamFlag::kPlain : 0)));
  // Takes its number from the data packets' counter, which keeps the sequence unbroken and its key
  // stream distinct from theirs.
  const std::uint32_t counter = ++m_packetCounter;
  Put32(body.data() + 4, counter);
  Put32(body.data() + 8, m_streamId);
  if (meta.first) std::copy_n(meta.second.get(), meta.first, body.data() + 12);
  if (!plain && meta.first) EncipherPayload(body.data() + 12, static_cast<std::uint32_t>(meta.first), counter);
  GetOutgoingPacketResult result;
  result.command = oxhelper::CCommand(kCmdDataStream, body.data(), static_cast<std::uint32_t>(body.size()));
  result.command.SetFlags(kMetaCarrierFlags);
  result.size = result.command.GetLength();
  // Locked while the guard is still held; otherwise a producer could queue higher-numbered packets
  // ahead of this one.
  std::lock_guard queue(m_queueMutex);
  m_queuedBytes += result.size;
  m_queue.push_back(std::move(result));
}

// ---- subscribers, work queue and queries ---------------------------------------------

void DataStreamOut::AddSubscriber(const oxhelper::ParticipantIdentifier& participant) {
  std::lock_guard lock(m_subscribersMutex);
  m_subscribers.insert(participant);
}

void DataStreamOut::RemoveSubscriber(const oxhelper::ParticipantIdentifier& participant) {
  std::lock_guard lock(m_subscribersMutex);
  m_subscribers.erase(participant);
}

void DataStreamOut::ReplaceSubscribers(const std::set<oxhelper::ParticipantIdentifier>& subscribers) {
  std::set<oxhelper::ParticipantIdentifier> old;  // released after the lock
  std::lock_guard lock(m_subscribersMutex);
  old = std::exchange(m_subscribers, subscribers);
}

bool DataStreamOut::HasReceivers() const {
  std::lock_guard lock(m_subscribersMutex);
  // A private stream counts as having a receiver even with an empty subscriber set.
  return !m_subscribers.empty() || m_private;
}

void DataStreamOut::Post(Work work, bool atFront) {
  std::shared_ptr<DataStreamOut> self = shared_from_this();
  {
    std::lock_guard lock(m_workMutex);
    if (atFront) {
      // With A and B waiting, C posted at the front runs first; two front posts run in reverse
      // order of posting.
      m_work.push_front(std::move(work));
    } else {
      m_work.push_back(std::move(work));
    }
  }
  // The captured pointer keeps the stream alive until the handler has run.
  boost::asio::post(m_strand, [self = std::move(self)] { self->RunWork(); });
}

void DataStreamOut::RunWork() {
  for (;;) {
    Work work;
    {
      std::lock_guard lock(m_workMutex);
      // One run drains the whole queue, so the handler of a later Post may find nothing left and
      // simply returns.
      if (m_work.empty()) return;
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    // Run without the lock, so the work may itself call Post; what it adds is picked up by this
    // same loop.
    work();
  }
}

bool DataStreamOut::GetNextPacket(GetOutgoingPacketResult& result) {
  std::lock_guard queue(m_queueMutex);
  if (m_queue.empty()) return false;
  result = std::move(m_queue.front());
  m_queue.pop_front();
  // Subtracts the size stored when the packet was queued, so that field must not be altered while
  // the packet waits, or the byte count drifts.
  m_queuedBytes -= result.size;
  return true;
}

bool DataStreamOut::IsQueueEmpty() {
  std::lock_guard queue(m_queueMutex);
  return m_queue.empty();
}

bool DataStreamOut::IsReadyToSend() { return true; }

std::uint32_t DataStreamOut::GetHeaderSize() const { return m_doubleLayered ? 16 : 12; }

std::uint64_t DataStreamOut::GetPendingBytes() {
  std::shared_ptr<oxhelper::IStreamData> compressor;
  {
    std::lock_guard guard(*m_mutex);
    // The copied pointer keeps the compressor alive if ChangeCompression replaces it before its
    // size is read below.
    compressor = m_compressor;
  }
  return (compressor ? compressor->GetPendingSize() : 0) + GetAttachedPendingBytes();
}

std::uint64_t DataStreamOut::GetAttachedPendingBytes() { return m_attached ? m_attached->GetPendingSize() : 0; }

std::uint64_t DataStreamOut::GetQueuedBytes() {
  std::lock_guard queue(m_queueMutex);
  return m_queuedBytes;
}

bool DataStreamOut::ChargeQueue(SessionByteBudget& budget) {
  std::unique_lock guard(*m_mutex, std::defer_lock);
  // The guard is taken before the queue's lock, the same order as in QueueCommand; the reverse
  // could deadlock with a producer.
  if (KeepsBytes()) guard.lock();
  std::lock_guard queue(m_queueMutex);
  const std::uint64_t held = m_chargeReleased ? 0 : m_queuedBytes + KeptBytesLocked();
  // Just the difference is booked: with 5000 charged and 3000 now held, the change is -2000.
  const auto change = static_cast<std::int64_t>(held) - static_cast<std::int64_t>(m_queueCharged);
  m_queueCharged = held;
  // Only the budget's counters are touched under the guard.
  return budget.Change(SessionByteBudget::kStreamSendQueues, change);
}

void DataStreamOut::ReleaseCharge(SessionByteBudget& budget) {
  std::lock_guard queue(m_queueMutex);
  // Set under the lock that ChargeQueue also holds, so a later ChargeQueue counts 0 bytes held
  // against 0 charged and books no change.
  m_chargeReleased = true;
  budget.Change(SessionByteBudget::kStreamSendQueues, -static_cast<std::int64_t>(m_queueCharged));
  m_queueCharged = 0;
}

std::uint32_t DataStreamOut::GetPacketCounter() {
  std::lock_guard guard(*m_mutex);
  return m_packetCounter;
}

// MakePacket calls this as it cuts a packet, so the stamp can be earlier than the moment a carrier
// gets it.
void DataStreamOut::RecordSendTime() { m_lastPacketTime = NowMicroseconds(); }

}  // namespace oxnetwork
