/*
 * Queues, frames, writes and resends the commands of a carrier that runs over a byte stream. A
 * command enters m_sendQueue, is framed into a batch by SendCompleteQueue, and moves to
 * m_currentSendQueue until HandleWrite reports the batch's outcome. With V2 framing, numbered
 * commands are also held in m_sendCache from hand-over until HandleAckNumber sees them
 * acknowledged, so ResendSendCache can queue them again after a broken connection. The queues
 * share the same operation objects, and each has a byte total that must change together with it.
 * Received numbers are acknowledged by the header of any outgoing V2 frame, or by a separate
 * kCmdAck when nothing is queued.
 */
#include "transport/carrier/TcpCarrierBase.h"

#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineSettings.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/carrier/FrameSliceBuffer.h"
#include "transport/carrier/TcpCarrierDeactivationState.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <utility>

namespace oxasiolib {
namespace {

// Half the number range: serial comparisons of command numbers.
constexpr std::uint32_t kTcpCarrierHalfRange = 0x7FFFFFFF;
// V2 header flag words of a numbered and of an unnumbered command.
constexpr std::uint32_t kTcpCarrierFlagsNumbered = 3;
constexpr std::uint32_t kTcpCarrierFlagsUnnumbered = 2;
// Defaults while no machine settings are published.
constexpr std::uint32_t kTcpCarrierDefaultAckAfterNumCmds = 10;

// Zero stands for no chunk limit, both as a published setting and when no settings are published;
// SendCompleteQueue tests for it before comparing sizes.
std::uint32_t TcpCarrierChunkSize() {
  std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? settings->GetRemoteSessionChunkSize() : 0;
}

std::uint32_t TcpCarrierAckAfterNumCmds() {
  std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? settings->GetAckAfterNumCmds() : kTcpCarrierDefaultAckAfterNumCmds;
}

// a lies within [first, last] of the serial number range.
bool TcpCarrierNumberWithin(std::uint32_t a, std::uint32_t first, std::uint32_t last) {
  // Unsigned subtraction keeps this right when the numbers wrap. With first 0xFFFFFFFE and last 1
  // the span is 3: a = 0 gives 2 and lies within, a = 5 gives 7 and does not.
  return static_cast<std::uint32_t>(a - first) <= static_cast<std::uint32_t>(last - first);
}

}  // namespace

// A handler still set at this point means its caller was not told the outcome, so it is logged.
// The body goes back to the pool here because the last shared reference, whether from a queue, the
// cache or a completion, has just gone.
TcpCarrierBase::SendOperation::~SendOperation() {
  if (handler) oxhelper::LogText(L"TcpCarrierBase::SendOperation::~SendOperation(): Handler was not called", 400);
  if (ackHandler) {
    oxhelper::LogText(L"TcpCarrierBase::SendOperation::~SendOperation(): AckHandler was not called", 400);
  }
  // Written and acknowledged (or dropped), and no write holds it any more.
  if (bodyPool) bodyPool->Give(std::move(command));
}

TcpCarrierBase::TcpCarrierBase(std::shared_ptr<IRemoteSession> session, Strand strand,
                               const oxhelper::DeadlineTimerFactory& timers)
    : Carrier(std::move(session), std::move(strand), timers) {}

TcpCarrierBase::TcpCarrierBase(std::shared_ptr<IRemoteSession> session, Strand strand,
                               std::shared_ptr<ConnectionContainer> connections,
                               const oxhelper::DeadlineTimerFactory& timers)
    : Carrier(std::move(session), std::move(strand), std::move(connections), timers) {}

// Each carrier that supports ending a session adds one to exactly one of the two close counters,
// chosen by m_shutdownGracefully at the moment of destruction.
TcpCarrierBase::~TcpCarrierBase() {
  if (SupportsEndSession()) {
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
      statistics->AddToCounter(m_shutdownGracefully ? AsioCounter::ConnectionGracefullyClosed
                                                    : AsioCounter::ConnectionNotGracefullyClosed,
                               1);
    }
  }
}

bool TcpCarrierBase::IsOperational() const { return true; }

bool TcpCarrierBase::IsReliableTransport() const { return true; }

// Looks at m_sendQueue alone: a batch being written or commands waiting for acknowledgement do not
// count. HasUnwrittenCommands covers the batch as well.
bool TcpCarrierBase::IsSendQueueEmpty() const { return m_sendQueue.empty(); }

std::uint32_t TcpCarrierBase::GetReconnectCount() const { return 0; }

// Hook for derived carriers. HandleWrite calls it after clearing the failed batch and before it
// tries the queue again, so an override can act before the waiting commands go out.
void TcpCarrierBase::OnWriteError() {}

bool TcpCarrierBase::WritesGathered() const { return false; }

// Applies the same size and data tests by which SendCmdHelperInternal assigns a pool to an
// operation; keep the two in step when changing either.
bool TcpCarrierBase::TakesPooledCopy(const oxhelper::CCommand& command) const {
  return WritesGathered() && command.GetLength() >= WireBodyPool::kSmallestKeptBody && command.GetData() != nullptr;
}

// Returning false tells SendCompleteQueue that no write was started. A carrier whose
// WritesGathered returns true has to override this as well, or its batches are not sent.
bool TcpCarrierBase::SendRawDataGathered(const std::vector<std::shared_ptr<ICmdBuffer>>&, std::size_t,
                                         const std::vector<SendHandler>&) {
  return false;
}

// The counts overlap: a numbered command being written is in both the current send queue and the
// send cache, so adding them up counts it twice. The byte figures cover bodies without headers.
void TcpCarrierBase::GetQueueStatistics(CarrierQueueStatistics& statistics) const {
  statistics.lastCmdSent = m_lastCmdSent;
  statistics.lastCmdReceived = m_lastCmdReceived;
  statistics.lastAckSent = m_lastAckSent;
  statistics.lastAckReceived = m_lastAckReceived;
  statistics.sendQueueCount = static_cast<std::uint32_t>(m_sendQueue.size());
  statistics.sendQueueBytes = m_sendQueueBytes;
  statistics.currentSendQueueCount = static_cast<std::uint32_t>(m_currentSendQueue.size());
  statistics.currentSendQueueBytes = m_currentSendQueueBytes;
  statistics.sendCacheCount = static_cast<std::uint32_t>(m_sendCache.size());
  statistics.sendCacheBytes = m_sendCacheBytes;
  statistics.reconnectCount = GetReconnectCount();
}

// The send cache is left out on purpose: its commands may already be written and merely lack an
// acknowledgement.
bool TcpCarrierBase::HasUnwrittenCommands() const { return !m_sendQueue.empty() || !m_currentSendQueue.empty(); }

void TcpCarrierBase::OnQueueLimitReached() {
  // What only the peer's reading or acknowledging drains must not grow without
  // bound: the carrier ends (a keep-alive connection is made anew and sent its
  // queue again), whatever the session is for.
  EndCarrier(true, nullptr);
}

// ---- queueing ----

boost::system::error_code TcpCarrierBase::SendCmdHelperInternal(oxhelper::CCommand&& command,
                                                                SendHandler& handler, SendHandler& ackHandler,
                                                                bool toFront) {
  // Checks the command, gives it a number if its type takes one, and queues it. A refusal comes
  // before a number is taken and before the handlers are moved, so it leaves no gap in the
  // sequence and the caller still holds its handlers.
  const std::uint16_t type = command.GetCommandType();
  const bool v2 = UsesNumberedCommands();
  if (command.GetLength() > oxhelper::CCommand::kMaxBodyLength || (!v2 && type > oxhelper::CCommand::kMaxTypeV1)) {
    // No reader would take the frame back unchanged.
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::SendCmdHelperInternal(): command %2% (%3% Bytes) "
                                            L"does not fit a %4% frame, refused") %
                                 GetRemoteSession()->GetID() % oxhelper::CommandTypeToString(type) %
                                 command.GetLength() % (v2 ? L"V2" : L"V1"),
                             300);
    }
    return MakeAsioLibError(AsioLib_LengthTooLong);
  }
  if (type == 0) {
    oxhelper::LogText(L"TcpCarrierBase::SendCmdHelperInternal: no command type set", 400);
    command.LogCommand();
  }
  const bool numbered = v2 && oxhelper::IsNumberedCommandType(type);
  // Only numbered commands can be acknowledged. The acknowledgement handler of any other command
  // is answered with an error at once, while the command itself is still queued.
  if (!numbered && ackHandler) PostSendHandler(ackHandler, MakeAsioLibError(AsioLib_AckHandlerNotSupported));

  if (m_sending) ++m_waits.commandsQueuedBehindWrite;
  auto operation = std::make_shared<SendOperation>();
  operation->type = type;
  operation->numbered = numbered;
  // Numbers are given in queueing order and have to stay consecutive, because
  // CopyIntoSendCacheHelper accepts only the successor of the cache's last number. Zero marks an
  // unnumbered command.
  operation->cmdNumber = numbered ? ++m_lastCmdSent : 0;
  // The exchange empties the caller's handler, so from here on the operation alone is responsible
  // for answering it.
  operation->handler = std::exchange(handler, SendHandler());
  if (numbered) operation->ackHandler = std::exchange(ackHandler, SendHandler());
  operation->extraFlags = command.GetWireFlags();
  // Only type, flags and body travel: what else the command carries is let go here.
  command.SetAttachment(nullptr);
  operation->command = std::move(command);
  // Noting the pool here makes the operation's destructor return the body. Small or absent bodies
  // are left out, as they are not worth keeping.
  if ((IsBodyPooled() || WritesGathered()) && operation->BodySize() >= WireBodyPool::kSmallestKeptBody &&
      operation->command.GetData() != nullptr) {
    operation->bodyPool = GetWireBodyPool();
  }
  m_sendQueueBytes += operation->BodySize();
  // A command put in front is not entered in m_operations; AbortAllSendOperations still reaches it
  // through the queue that holds it.
  if (toFront) {
    m_sendQueue.push_front(operation);
  } else {
    m_sendQueue.push_back(operation);
    m_operations.push_back(operation);
  }
  // The check follows the queueing, so the command that crosses the limit is already in the queue
  // and the call still reports success. Its handlers are answered later, when the queued
  // operations are completed or aborted.
  if (m_sendQueueBytes > kQueueLimitBytes) {
    const int level = 300;
    if (oxhelper::GetLogLevel() <= level) {
      const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::SendCmdHelper(): SendQueue reached size limit, "
                                            L"SendQueue: %2% (%3% Bytes), Sending %4%, ClientID %5%, %6%") %
                                 session->GetID() % m_sendQueue.size() % m_sendQueueBytes % m_sending % GetClientID() %
                                 IRemoteSession::SessionTypeToString(session->GetSessionType()),
                             level);
    }
    OnQueueLimitReached();
  }
  return {};
}

// Sets the handlers on the command at the back of the queue, so it has to run right after that
// command was queued there and before a batch takes it. An empty queue is treated as a session
// that is ending, and both handlers get that error.
void TcpCarrierBase::AttachHandlersToLastCommand(SendHandler handler, SendHandler ackHandler) {
  if (m_sendQueue.empty()) {
    PostSendHandler(handler, MakeAsioLibError(AsioLib_RemoteSessionEnding));
    PostSendHandler(ackHandler, MakeAsioLibError(AsioLib_RemoteSessionEnding));
    return;
  }
  SendOperation& last = *m_sendQueue.back();
  last.handler = std::move(handler);
  if (!ackHandler || last.numbered) {
    last.ackHandler = std::move(ackHandler);
  } else {
    PostSendHandler(ackHandler, MakeAsioLibError(AsioLib_AckHandlerNotSupported));
  }
}

// Marks the first count commands as handed over and moves them behind any batch still being
// written. Numbered ones enter the send cache too, as the same object, so they survive a failed
// write. A count equal to or above the queue's size takes the whole queue, and both byte totals
// follow the move.
void TcpCarrierBase::MoveSendQueueToCurrentSendQueue(std::size_t count) {
  if (count < m_sendQueue.size()) {
    for (std::size_t i = 0; i < count; ++i) {
      SendOperationPtr operation = std::move(m_sendQueue.front());
      m_sendQueue.pop_front();
      const auto size = operation->BodySize();
      m_sendQueueBytes -= size;
      m_currentSendQueueBytes += size;
      // This mark is how ResendSendCache and GetPendingSendOperations later tell a copy queued for
      // a resend from a command that has not been sent yet.
      operation->handedOver = true;
      CopyIntoSendCacheHelper(operation);
      m_currentSendQueue.push_back(std::move(operation));
    }
  } else {
    for (const SendOperationPtr& operation : m_sendQueue) {
      operation->handedOver = true;
      CopyIntoSendCacheHelper(operation);
    }
    // With nothing being written, swapping the two queues avoids moving each element; otherwise
    // the commands are appended so that the writing order is kept.
    if (m_currentSendQueue.empty()) {
      m_currentSendQueue.swap(m_sendQueue);
    } else {
      for (SendOperationPtr& operation : m_sendQueue) m_currentSendQueue.push_back(std::move(operation));
      m_sendQueue.clear();
    }
    m_currentSendQueueBytes += m_sendQueueBytes;
    m_sendQueueBytes = 0;
  }
  // The send cache shrinks when the peer acknowledges, not when a write completes, so a peer that
  // reads but does not acknowledge is caught by this limit and not by the one on the send queue.
  if (m_sendCacheBytes > kQueueLimitBytes) {
    const int level = 300;
    if (oxhelper::GetLogLevel() <= level) {
      const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::MoveSendQueueToCurrentSendQueue(): SendCache "
                                            L"reached size limit, SendCache: %2% (%3% Bytes) ClientID %4%, %5%") %
                                 session->GetID() % m_sendCache.size() % m_sendCacheBytes % GetClientID() %
                                 IRemoteSession::SessionTypeToString(session->GetSessionType()),
                             level);
    }
    OnQueueLimitReached();
  }
}

void TcpCarrierBase::CopyIntoSendCacheHelper(const SendOperationPtr& operation) {
  // No acknowledgement names an unnumbered command, so nothing would remove it from the cache
  // again.
  if (!operation->numbered) return;
  // The cache must hold consecutive numbers, since HandleAckNumber removes from the front. With 5
  // to 8 cached, 9 is appended. A resent 5 is a duplicate and is skipped because its operation is
  // still cached; 12 is outside the range and logged at the higher level.
  if (!m_sendCache.empty() && operation->cmdNumber != m_sendCache.back()->cmdNumber + 1) {
    const std::uint32_t first = m_sendCache.front()->cmdNumber;
    const std::uint32_t last = m_sendCache.back()->cmdNumber;
    const bool duplicate = TcpCarrierNumberWithin(operation->cmdNumber, first, last);
    const int level = duplicate ? 70 : 300;
    if (oxhelper::GetLogLevel() <= level) {
      oxhelper::LogFormatted(boost::wformat(duplicate ? L"TcpCarrierBase[%1%]::CopyIntoSendCacheHelper(): Tried to "
                                                        L"insert duplicate CmdNumber %2%, SendCache %3% (%4% Bytes) "
                                                        L"[%5%, %6%]"
                                                      : L"TcpCarrierBase[%1%]::CopyIntoSendCacheHelper(): Tried to "
                                                        L"insert invalid CmdNumber %2%, SendCache %3% (%4% Bytes) "
                                                        L"[%5%, %6%]") %
                                 GetRemoteSession()->GetID() % operation->cmdNumber % m_sendCache.size() %
                                 m_sendCacheBytes % first % last,
                             level);
    }
    return;
  }
  // Reached once for each cached operation, as duplicates returned above, so a resend does not
  // count its bytes again.
  m_sendCacheBytes += operation->BodySize();
  m_sendCache.push_back(operation);
  m_waits.peakUnacknowledgedBytes = std::max(m_waits.peakUnacknowledgedBytes, m_sendCacheBytes);
}

// ---- writing ----

int TcpCarrierBase::SendCompleteQueue(bool single) {
  // Builds one batch from the front of m_sendQueue and hands it to SendRawData or
  // SendRawDataGathered. Unless it returns early for want of a connection, the queue must not be
  // empty, because its front is captured for the completion. The result is the number of commands
  // in the batch.
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  // Without a connection the queue stays as it is and m_sending is cleared, so a later attempt can
  // send it. An incoming HTTP session is let through even with no connection present.
  if (!GetConnectionContainer()->HasConnections() &&
      !(GetType() == Type_Http && session->GetDirection() == IRemoteSession::Direction_Incoming)) {
    m_sending = false;
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::SendCompleteQueue(): No Connections, %2%, %3%, "
                                            L"Ending %4%, SendQueue %5%, CurrentSendQueue %6%, SendCache %7%") %
                                 session->GetID() % TypeToString(GetType()) %
                                 IRemoteSession::DirectionToString(session->GetDirection()) % IsEnding() %
                                 m_sendQueue.size() % m_currentSendQueue.size() % m_sendCache.size(),
                             200);
    }
    return 0;
  }
  const bool v2 = UsesNumberedCommands();
  const std::uint32_t headerSize = v2 ? oxhelper::CCommand::kHeaderSizeV2 : oxhelper::CCommand::kHeaderSizeV1;
  // Each V2 header carries m_lastAckSent, so this batch acknowledges everything received so far
  // and a separate acknowledgement is no longer needed. It has to happen before the headers are
  // written. Raising m_ackWait makes a timer callback that is already on its way find itself
  // outdated.
  if (v2) {
    m_lastAckSent = m_lastCmdReceived;
    m_ackTimerPending = false;
    ++m_ackWait;
    GetAckTimer().Cancel();
  }
  // The batch first, then its frames straight into one buffer of its size:
  // headers written in place, bodies rotated as they are copied in.
  const bool gathered = WritesGathered();
  const std::uint32_t chunkSize = TcpCarrierChunkSize();
  // A gathered batch is capped at kBatchBytes even without a chunk size, so that it fits the
  // reusable buffers of GatherBatch. Otherwise a chunk size of zero means the whole queue goes in
  // one batch.
  const std::uint32_t limit =
      gathered ? (chunkSize != 0 ? std::min(chunkSize, kBatchBytes) : kBatchBytes) : chunkSize;
  std::size_t count = 0;
  std::uint32_t bytes = 0;
  for (const SendOperationPtr& operation : m_sendQueue) {
    const std::uint32_t frameSize = headerSize + operation->BodySize();
    // The first frame is taken whatever its size, or a frame above the limit would block the queue
    // for good. With a limit of 1000 and frames of 400, 500 and 300 bytes, the third would make
    // 1200, so the batch ends with two frames and 900 bytes.
    if (limit != 0 && count != 0 && limit < frameSize + bytes) break;
    operation->frameSize = frameSize;
    ++count;
    bytes += frameSize;
    if (single) break;
  }
  std::shared_ptr<CmdBufferImpl> buffer;
  std::vector<std::shared_ptr<ICmdBuffer>> parts;
  if (gathered) {
    parts = GatherBatch(count, v2, headerSize, bytes);
  } else {
    buffer = std::make_shared<CmdBufferImpl>(bytes);
    WriteQueuedFrames(count, v2, headerSize, buffer->Prepare(bytes));
    buffer->Commit(bytes);
  }
  // The completion holds the carrier and its session alive until the write is done. It keeps the
  // first operation and the count so that HandleWrite can find this batch again, and it goes
  // through Post so that the queues are changed by a task of the carrier, not by the connection's
  // callback.
  SendHandler completion = [self = std::static_pointer_cast<TcpCarrierBase>(SharedCarrier()), session,
                            first = m_sendQueue.front(), count, bytes](const boost::system::error_code& error) {
    self->Post([session, first, count, bytes, error](Carrier& carrier) {
      static_cast<TcpCarrierBase&>(carrier).HandleWrite(error, first, count, bytes);
    });
  };
  m_batchHandedOver = std::chrono::steady_clock::now();
  const bool handed = gathered ? SendRawDataGathered(parts, count, {std::move(completion)})
                               : SendRawData(buffer, count, {std::move(completion)});
  // When no write was started there will be no completion to clear m_sending, so it is cleared
  // here; otherwise later commands would wait behind a write that does not exist.
  if (handed) {
    ++m_waits.batches;
  } else {
    m_sending = false;
  }
  return static_cast<int>(count);
}

// All frames of a batch carry the same acknowledgement number, the one SendCompleteQueue stored
// just before. The flag word is 3 for a numbered and 2 for an unnumbered command, combined with
// the command's own wire flags.
void TcpCarrierBase::WriteFrameHeader(const SendOperation& operation, bool v2, std::uint8_t* out) const {
  // Every queued command fits its frame: SendCmdHelperInternal refused the others.
  const bool written =
      v2 ? oxhelper::CCommand::WriteHeaderV2(
               out, operation.type, operation.BodySize(), operation.cmdNumber, m_lastAckSent,
               (operation.numbered ? kTcpCarrierFlagsNumbered : kTcpCarrierFlagsUnnumbered) | operation.extraFlags)
         : oxhelper::CCommand::WriteHeaderV1(out, operation.type, operation.BodySize());
  assert(written);
  (void)written;
}

// Relies on the frameSize that SendCompleteQueue set for these same count commands, and on out
// having room for their sum. With bodies of 10 and 20 bytes, the second frame starts at headerSize
// + 10.
void TcpCarrierBase::WriteQueuedFrames(std::size_t count, bool v2, std::uint32_t headerSize, std::uint8_t* out) const {
  for (std::size_t i = 0; i < count; ++i) {
    const SendOperation& operation = *m_sendQueue[i];
    WriteFrameHeader(operation, v2, out);
    // The encoded body goes into the output and the operation keeps its own unchanged, so a resend
    // can frame it again with a newer acknowledgement number.
    oxhelper::CCommand::WriteBodyForWire(operation.type, operation.command.GetData(), operation.BodySize(),
                                         out + headerSize);
    out += operation.frameSize;
  }
}

std::vector<std::shared_ptr<ICmdBuffer>> TcpCarrierBase::GatherBatch(std::size_t count, bool v2,
                                                                    std::uint32_t headerSize, std::uint32_t bytes) {
  // A buffer no write holds any more (this carrier's reference is the only
  // one), else a new one in the place of one still held; a batch past
  // kBatchBytes (a frame larger than that) gets one of its own.
  std::shared_ptr<std::uint8_t[]> frames;
  if (bytes <= kBatchBytes) {
    std::shared_ptr<std::uint8_t[]>* slot = nullptr;
    for (std::shared_ptr<std::uint8_t[]>& candidate : m_batchBuffers) {
      // A use count of one shows that no earlier slice still refers to the buffer; writing into a
      // shared one would change bytes of a batch still on its way.
      if (candidate && candidate.use_count() == 1) {
        slot = &candidate;
        break;
      }
    }
    if (slot != nullptr) {
      // The write that let the buffer go is done with its bytes before they are written again.
      std::atomic_thread_fence(std::memory_order_acquire);
    } else {
      // Slot 0 is filled first, and any further buffer goes to slot 1. If slot 1 is still held by
      // a write, reset drops only this carrier's reference, and the old bytes live on until that
      // write lets go.
      slot = m_batchBuffers[0] ? &m_batchBuffers[1] : &m_batchBuffers[0];
      slot->reset(new std::uint8_t[kBatchBytes]);
    }
    frames = *slot;
  } else {
    frames.reset(new std::uint8_t[bytes]);
  }
  WriteQueuedFrames(count, v2, headerSize, frames.get());
  // Taken before the move below: arguments are evaluated in no fixed order, so calling
  // frames.get() inside the call could yield null.
  const std::uint8_t* const begin = frames.get();
  return {std::make_shared<FrameSliceBuffer>(std::move(frames), begin, bytes)};
}

// Finishes a batch. On success it marks the batch's commands as written and answers their write
// handlers in order; on failure it drops all handed-over commands, with the numbered ones staying
// in the send cache. Both ways end by clearing m_sending and trying the queue again.
void TcpCarrierBase::HandleWrite(const boost::system::error_code& error, const SendOperationPtr& first,
                                 std::size_t count, std::uint32_t batchBytes) {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (m_sending) {
    m_waits.writeMicroseconds += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_batchHandedOver)
            .count());
  }
  if (error) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleWrite(): Error %2% (%3%), count %4%") %
                                 session->GetID() % error.value() % oxhelper::StringToWString(error.message()) %
                                 count,
                             100);
    }
    // The failed batch will never be written: it no longer counts as outstanding.
    GetCongestionControl().BytesWereSent(batchBytes);
    // The whole queue is taken, not just the failed batch. Unnumbered commands have no other copy,
    // so their handlers get the error now; numbered ones keep their handlers until a resend is
    // written or an acknowledgement arrives.
    std::deque<SendOperationPtr> failed = std::exchange(m_currentSendQueue, {});
    m_currentSendQueueBytes = 0;
    for (const SendOperationPtr& operation : failed) {
      if (operation->numbered) continue;  // waits in the send cache for a resend
      PostSendHandler(operation->handler, error);
      PostSendHandler(operation->ackHandler, error);
    }
    // This has to precede TrySendQueue, and PurgeExpiredOperations follows the loop so that the
    // dropped operations can already be gone from memory where nothing else holds them.
    m_sending = false;
    PurgeExpiredOperations();
    OnWriteError();
    // What was queued behind the failed batch goes out with the next
    // connection (or waits while there is none).
    TrySendQueue(false);
    return;
  }
  // AbortAllSendOperations may have emptied the queue while the write was under way. That is
  // expected while ending and is logged otherwise.
  if (m_currentSendQueue.empty()) {
    if (!IsEnding()) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleWrite(): CurrentSendQueue empty but "
                                            L"RemoteSession is not ending, Sending %2%") %
                                 session->GetID() % m_sending,
                             300);
    }
    m_sending = false;
    return;
  }
  // Finds the batch by the identity of its first operation, since earlier commands may still stand
  // in front of it.
  std::size_t at = 0;
  while (at < m_currentSendQueue.size() && m_currentSendQueue[at] != first) ++at;
  if (at == m_currentSendQueue.size()) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleWrite(): SendOperation not found, Ending %2%") %
                               session->GetID() % IsEnding(),
                           400);
  } else {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
      if (at == m_currentSendQueue.size()) {
        oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleWrite(): End of CurrentSendQueue reached") %
                                   session->GetID(),
                               400);
        m_sending = false;
        return;
      }
      m_currentSendQueue[at]->written = true;
      sum += m_currentSendQueue[at]->frameSize;
    }
    // The sum is made of frame sizes, headers included, whereas the queue totals count bodies
    // only; the two are not interchangeable.
    GetCongestionControl().BytesWereSent(sum);
    m_bytesSent += sum;
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
      statistics->AddToCounter(AsioCounter::TransferRateOccmd, sum);
    }
  }
  // Only a written run at the front is released, which keeps handlers in queue order. With A, B
  // and C queued and C reported first, nothing leaves; once A and B are reported, all three do.
  // Acknowledgement handlers stay set for HandleAckNumber.
  while (!m_currentSendQueue.empty() && m_currentSendQueue.front()->written) {
    SendOperationPtr operation = std::move(m_currentSendQueue.front());
    m_currentSendQueue.pop_front();
    m_currentSendQueueBytes -= operation->BodySize();
    PostSendHandler(operation->handler, {});
  }
  PurgeExpiredOperations();
  m_sending = false;
  TrySendQueue(false);
  // Unnumbered commands (V1 frames) wait for no acknowledgement.
  LetKeptBodiesGoWhenIdle();
}

// ---- acknowledgements ----

void TcpCarrierBase::ScheduleAck() {
  // Decides how received commands get acknowledged: at once when more than the configured number
  // are open and nothing is queued, otherwise by the timer. A queued command would carry the
  // acknowledgement itself. With the default of 10 and 20 last acknowledged, receiving 30 uses the
  // timer and 31 sends at once.
  if (IsEnding()) return;
  if (m_sendQueue.empty() && static_cast<std::uint32_t>(m_lastCmdReceived - m_lastAckSent) > TcpCarrierAckAfterNumCmds()) {
    if (m_ackTimerPending) {
      m_ackTimerPending = false;
      ++m_ackWait;
      GetAckTimer().Cancel();
    }
    ++m_waits.countAcks;
    SendCmdNow(oxhelper::CCommand(kCmdAck), SendHandler(), SendHandler(), false);
    return;
  }
  // A running timer is not restarted, so a steady flow of commands cannot push the acknowledgement
  // back again and again.
  if (m_ackTimerPending) return;
  m_ackTimerPending = true;
  // Cancelling a timer cannot recall a callback that is already queued. Each wait therefore gets
  // its own number, and HandleSendAckTimerWait ignores a callback whose number is no longer
  // current.
  const std::uint64_t wait = ++m_ackWait;
  oxhelper::AsyncWaitOn(GetAckTimer(), boost::posix_time::milliseconds(kAckDelayMilliseconds), GetStrand(),
                        [self = std::static_pointer_cast<TcpCarrierBase>(SharedCarrier()), session = GetRemoteSession(),
                         wait](const boost::system::error_code& error) { self->HandleSendAckTimerWait(wait, error); });
}

void TcpCarrierBase::HandleSendAckTimerWait(std::uint64_t wait, const boost::system::error_code& error) {
  if (wait != m_ackWait) return;  // replaced or cancelled meanwhile
  HandleSendAckTimer(error);
}

void TcpCarrierBase::HandleSendAckTimer(const boost::system::error_code& error) {
  if (error || !m_ackTimerPending) return;
  m_ackTimerPending = false;
  // Checked again because things may have changed during the delay: a command now queued will
  // carry the number, and equal numbers mean it has already gone out.
  if (m_sendQueue.empty() && m_lastCmdReceived != m_lastAckSent) {
    ++m_waits.timerAcks;
    SendCmdNow(oxhelper::CCommand(kCmdAck), SendHandler(), SendHandler(), false);
    return;
  }
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleSendAckTimer(): Tried to send unnecessary ack, "
                                          L"LastCmdReived: %2%, LastAckSent: %3%, SendQueueSize %4%") %
                               GetRemoteSession()->GetID() % m_lastCmdReceived % m_lastAckSent % m_sendQueue.size(),
                           200);
  }
}

// Takes a cumulative acknowledgement: every cached command up to ackNumber is answered and
// released. Numbers not yet given out, repeated ones and ones that go backwards change nothing.
void TcpCarrierBase::HandleAckNumber(std::uint32_t ackNumber, std::uint32_t cmdNumber, std::uint16_t type) {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  // The signed difference turns negative for a number ahead of what was sent: with 10 sent, 12
  // gives -2 and is ignored, while 8 gives 2 and passes. It also holds across the wrap, as 1 sent
  // and 0xFFFFFFFF acknowledged give 2.
  if (static_cast<std::int32_t>(m_lastCmdSent - ackNumber) < 0) {
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleAckNumber(): Client %2% sent invalid "
                                            L"AckNumber %3%, CmdNumber: %4%, LastAckRecv: %5%, LastCmdSent: %6%, "
                                            L"CCmd %7%") %
                                 session->GetID() % GetClientID() % ackNumber % cmdNumber % m_lastAckReceived %
                                 m_lastCmdSent % oxhelper::CommandTypeToString(type),
                             200);
    }
    return;
  }
  if (ackNumber == m_lastAckReceived) return;
  // An older number wraps to a huge distance: 5 after 7 gives 0xFFFFFFFE, above half the range.
  // Accepting it would move m_lastAckReceived back.
  if (static_cast<std::uint32_t>(ackNumber - m_lastAckReceived) >= kTcpCarrierHalfRange) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::HandleAckNumber(): unexpected AckNumber %2%, "
                                            L"LastAckReceived %3%, ClientID %4%, %5%") %
                                 session->GetID() % ackNumber % m_lastAckReceived % GetClientID() %
                                 IRemoteSession::SessionTypeToString(session->GetSessionType()),
                             70);
    }
    return;
  }
  m_lastAckReceived = ackNumber;
  while (!m_sendCache.empty()) {
    const std::uint32_t front = m_sendCache.front()->cmdNumber;
    // Stops at the first command beyond the acknowledged number. With 5 to 8 cached and 6
    // acknowledged, 5 - 6 wraps to a large value and 5 goes, 6 is equal and goes, and 7 - 6 = 1
    // ends the loop.
    if (front != ackNumber && static_cast<std::uint32_t>(front - ackNumber) < kTcpCarrierHalfRange) break;
    SendOperationPtr operation = std::move(m_sendCache.front());
    m_sendCache.pop_front();
    m_sendCacheBytes -= operation->BodySize();
    // A write handler can still be waiting here, for example after a failed write; the
    // acknowledgement proves that the command arrived, so it is answered with success.
    PostSendHandler(operation->handler, {});
    PostSendHandler(operation->ackHandler, {});
  }
  PurgeExpiredOperations();
  LetKeptBodiesGoWhenIdle();
}

void TcpCarrierBase::LetKeptBodiesGoWhenIdle() {
  // With nothing cached or unwritten, no resend is due, so the memory of the spare bodies is given
  // up rather than held by an idle carrier.
  if (m_sendCache.empty() && !HasUnwrittenCommands()) GetWireBodyPool()->Clear();
}

void TcpCarrierBase::OnFrameReceived(oxhelper::CCommand& command, const CCommandFrameHeader& header,
                                     const std::shared_ptr<IConnection>&) {
  // The flags are passed on only from V2 frames, and only when the session accepts header flags;
  // otherwise the command keeps the flags it has.
  if (header.magic == oxhelper::CCommand::kMagicV2 && GetRemoteSession()->AcceptsHeaderFlags() != 0) {
    command.SetWireFlags(header.flags);
  }
}

// ---- reconnect and hand-over ----

void TcpCarrierBase::ResendSendCache() {
  // Puts the whole send cache in front of the commands not yet sent, so numbers go out in
  // ascending order. With 5, 6, 7 cached and the queue holding 6 and 7 from an earlier resend plus
  // a new 8, the queue becomes 5, 6, 7, 8. An acknowledgement applied beforehand shortens the
  // resend.
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrierBase[%1%]::ResendSendCache(): SendCacheSize %2% (%3% Bytes) "
                                          L"[%4%,%5%]") %
                               GetRemoteSession()->GetID() % m_sendCache.size() % m_sendCacheBytes %
                               (m_sendCache.empty() ? 0 : m_sendCache.front()->cmdNumber) %
                               (m_sendCache.empty() ? 0 : m_sendCache.back()->cmdNumber),
                           100);
  }
  // Copies an earlier resend queued and nobody wrote yet are in the cache too:
  // they give way, so that each command goes out once.
  std::deque<SendOperationPtr> queued;
  for (SendOperationPtr& operation : m_sendQueue) {
    if (operation->handedOver) {
      m_sendQueueBytes -= operation->BodySize();
    } else {
      queued.push_back(std::move(operation));
    }
  }
  m_sendQueue.swap(queued);
  // The cache keeps its entries: queue and cache now share the operations until they are
  // acknowledged, and m_sendCacheBytes is exactly the size added to the queue.
  m_sendQueue.insert(m_sendQueue.begin(), m_sendCache.begin(), m_sendCache.end());
  m_sendQueueBytes += m_sendCacheBytes;
}

void TcpCarrierBase::GetPendingSendOperations(CommandList& commands, std::vector<SendHandler>& ackHandlers,
                                              std::vector<SendHandler>& handlers) {
  // Takes the commands that were not handed to a connection, with their handlers, out of this
  // carrier so that another can send them. The send cache is not included, and its size is logged.
  if (!m_sendCache.empty() && oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"TcpCarrierBase::GetPendingSendOperations(): SendCache size: %1%") % m_sendCache.size(), 70);
  }
  std::deque<SendOperationPtr> kept;
  std::uint32_t numbered = 0;
  for (SendOperationPtr& operation : m_sendQueue) {
    if (operation->handedOver) {
      // A copy queued for a resend: the command lives on in the send cache.
      kept.push_back(std::move(operation));
      continue;
    }
    // Read before the command is taken out, so that the queue's total drops by the size that was
    // once added.
    const std::uint32_t bodySize = operation->BodySize();
    // Handed on as it was handed over (bodies are never rotated in place): the next carrier rotates it once.
    oxhelper::CCommand command = std::exchange(operation->command, oxhelper::CCommand());
    command.SetPriorityClass(oxhelper::CCommand::kDefaultPriorityClass);
    command.SetFlags(oxhelper::CCommand::kDefaultFlags);
    command.SetWireFlags(operation->extraFlags);
    commands.push_back(std::move(command));
    // Only handlers that are set are collected, so the two handler lists do not line up with the
    // command list by index.
    if (operation->ackHandler) ackHandlers.push_back(std::exchange(operation->ackHandler, SendHandler()));
    if (operation->handler) handlers.push_back(std::exchange(operation->handler, SendHandler()));
    m_sendQueueBytes -= bodySize;
    // Counted to take the numbers back below. If 10, 11 and 12 were queued and are taken,
    // m_lastCmdSent falls from 12 to 9, and the next numbered command here would be 10 without a
    // gap.
    if (operation->numbered) ++numbered;
  }
  m_sendQueue.swap(kept);
  // The operations taken carried the highest numbers given out: they are given back.
  m_lastCmdSent -= numbered;
}

std::shared_ptr<CarrierDeactivationState> TcpCarrierBase::CreateDeactivationState() {
  CommandList commands;
  std::vector<SendHandler> ackHandlers;
  std::vector<SendHandler> handlers;
  GetPendingSendOperations(commands, ackHandlers, handlers);
  return std::make_shared<TcpCarrierDeactivationState>(GetIOContext(), std::move(commands), std::move(ackHandlers),
                                                       std::move(handlers));
}

// Answers all outstanding handlers with the session-ending error and empties the queues. The weak
// list reaches operations alive outside the queues, and the second pass reaches those queued at
// the front, which that list lacks. Each container is emptied before its handlers are posted.
void TcpCarrierBase::AbortAllSendOperations() {
  const boost::system::error_code ending = MakeAsioLibError(AsioLib_RemoteSessionEnding);
  for (const std::weak_ptr<SendOperation>& weak : std::exchange(m_operations, {})) {
    if (SendOperationPtr operation = weak.lock()) {
      PostSendHandler(operation->handler, ending);
      PostSendHandler(operation->ackHandler, ending);
    }
  }
  for (std::deque<SendOperationPtr>* queue : {&m_sendCache, &m_currentSendQueue, &m_sendQueue}) {
    for (const SendOperationPtr& operation : std::exchange(*queue, {})) {
      PostSendHandler(operation->handler, ending);
      PostSendHandler(operation->ackHandler, ending);
    }
  }
  m_sendCacheBytes = 0;
  m_currentSendQueueBytes = 0;
  m_sendQueueBytes = 0;
}

// The list holds weak references so that it does not keep bodies alive. Clearing stops at the
// first live operation, so expired entries behind it wait for a later call.
void TcpCarrierBase::PurgeExpiredOperations() {
  while (!m_operations.empty() && m_operations.front().expired()) m_operations.pop_front();
}

}  // namespace oxasiolib
