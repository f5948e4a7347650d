/*
 * Sends one transfer's data to its peer as chunk commands and matches the peer's acknowledgements
 * to the chunks sent. Requests from the transmitter and from the public calls meet in
 * HandleSourceRequest, which builds one command, sends it and runs the status hook that is due.
 * Answers enter through ProcessCommand, which either ends the transfer or goes on to Acknowledge.
 * Both directions share a queue of unacknowledged chunk sizes: an end reached while it holds
 * entries is only flagged, and the acknowledgement that empties it runs the postponed hook.
 */
#include "datatransceiver/OutgoingTransfer.h"

#include <boost/format.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/WeakBinding.h"

namespace oxdatatransceiver {

OutgoingTransfer::OutgoingTransfer(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                                   std::shared_ptr<TransferControl> transferControl, SendFunction send,
                                   std::uint32_t defaultStreamId, std::uint32_t ownStreamId,
                                   CloseStreamFunction closeStream, std::uint8_t flag, std::int32_t transferType)
    : m_transferId(transferId),
      m_options(std::move(options)),
      m_send(std::move(send)),
      m_defaultStreamId(defaultStreamId),
      m_closeStream(std::move(closeStream)),
      m_transferControl(std::move(transferControl)),
      m_flag(flag),
      m_transferType(transferType),
      m_ownStreamId(ownStreamId) {}

// An exception that left a destructor would end the process, so one from closing the stream is
// logged instead. No status hook may be called from here: the subclass that implements them is
// already destroyed.
OutgoingTransfer::~OutgoingTransfer() {
  try {
    CloseDataStream(true);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"OutgoingTransfer::~OutgoingTransfer", e);
  }
  LogIgnoredAcknowledgements();
}

SourceRequestFunction OutgoingTransfer::WeakSourceRequestFunction() {
  return WeakBinding(shared_from_this(), &OutgoingTransfer::HandleSourceRequest);
}

void OutgoingTransfer::SetTransmitter(std::shared_ptr<DataTransmitter> transmitter) {
  std::shared_ptr<DataTransmitter> replaced;
  std::lock_guard lock(m_mutex);
  replaced = std::exchange(m_transmitter, std::move(transmitter));
  // A replaced transmitter goes after the lock (declared before it).
}

// Callers get their own reference and use it with the lock released, so a concurrent
// SetTransmitter cannot destroy the transmitter under them.
std::shared_ptr<DataTransmitter> OutgoingTransfer::GetTransmitter() const {
  std::lock_guard lock(m_mutex);
  return m_transmitter;
}

bool OutgoingTransfer::IsActive() const {
  const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter();
  return transmitter && transmitter->IsRunning();
}

void OutgoingTransfer::Abort() {
  if (const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter()) {
    transmitter->Abort(false);
    // The kAbort request of a running transmitter closes the own stream too; this call covers a
    // transmitter that issues none. After the first close the id is 0 and a second call does
    // nothing.
    CloseDataStream(true);
    return;
  }
  SenderSignalNoData();
}

void OutgoingTransfer::Finish() {
  if (const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter()) {
    SourceRequest finish;
    finish.kind = SourceRequest::kFinish;
    // The message must go out before CloseDataStream, which sets the own stream id to 0:
    // HandleSourceRequest addresses the command with that id.
    HandleSourceRequest(finish);
    transmitter->Cancel();
    CloseDataStream(false);
    return;
  }
  SenderSignalNoData();
}

void OutgoingTransfer::Close() {
  if (const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter()) transmitter->Cancel();
  SourceRequest close;
  close.kind = SourceRequest::kClose;
  HandleSourceRequest(close);
}

void OutgoingTransfer::EndQuietly() {
  if (const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter()) transmitter->Cancel();
  CloseDataStream(true);
}

void OutgoingTransfer::SenderSignalNoData() {
  if (!m_options) return;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"SendToParticipant::SenderSignalNoData: Snapshot: %1%") % m_transferId, 70);
  }
  SourceRequest noData;
  noData.kind = SourceRequest::kNoData;
  HandleSourceRequest(noData);
}

void OutgoingTransfer::CloseDataStream(bool flag) {
  std::uint32_t stream = 0;
  {
    std::lock_guard lock(m_mutex);
    // Reading and clearing the id under one lock lets only one of several callers close the
    // stream. With own stream 7 and default stream 3, the first call closes 7 and later ones read
    // 0 and return. Were the own stream 3 as well, nothing would be closed, since the protocol
    // itself uses that stream.
    stream = m_ownStreamId;
    if (stream == 0 || stream == m_defaultStreamId || !m_closeStream) return;
    m_ownStreamId = 0;
  }
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"OutgoingTransfer::CloseDataStream: Close data stream %1%") % stream, 100);
  }
  m_closeStream(stream, flag);
}

void OutgoingTransfer::HandleSourceRequest(const SourceRequest& request) {
  if (!m_send) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"SendToParticipant::HandleSourceRequest: Got invalid Source Request", 300);
    }
    return;
  }
  std::uint32_t ownStream = 0;
  {
    std::lock_guard lock(m_mutex);
    ownStream = m_ownStreamId;
  }
  OXCmdDataTransceiverChunks command = ChunkMessage(
      ownStream, m_transferId, m_flag, m_options ? std::optional(m_options->GetTransferKind()) : std::nullopt);

  // What follows the send: the hook due now, if any.
  void (OutgoingTransfer::*then)() = nullptr;
  void (OutgoingTransfer::*before)() = nullptr;
  bool abort = false;
  switch (request.kind) {
    case SourceRequest::kChunk: {
      command.AddParamByte(ChunkParam::DataChunk, 0);
      if (request.data.first > 0 && request.data.second) {
        {
          std::lock_guard lock(m_mutex);
          // Queued before m_send because the acknowledgement arrives on another thread, possibly
          // before the send returns, and would be ignored if its chunk were not pending yet. A
          // chunk without bytes is not queued, so no acknowledgement is expected for it.
          m_pending.push_back(request.data.first);
          // New data withdraws an end flagged earlier: the acknowledgement that empties the queue
          // then runs no postponed hook unless another end request has set a flag again.
          m_endPending = false;
          m_closePending = false;
        }
        command.AddParamByteArray(ChunkParam::ChunkData, request.data);
      }
      command.AddParamVectorOfByteArray(ChunkParam::ExtendedData, request.extendedData);
      // Asked outside the data check, so a restarted item whose first chunk has no bytes still
      // carries the mark.
      if (TakeRestartFlag()) {
        OnItemRestarted();
        command.AddParamByte(ChunkParam::Restart, 1);
      }
      break;
    }
    case SourceRequest::kEndOfData: {
      bool pending = false;
      {
        // Read and marked at once: the last acknowledgement may come meanwhile.
        std::lock_guard lock(m_mutex);
        pending = !m_pending.empty();
        if (pending) m_endPending = true;
      }
      command.AddParamByte(ChunkParam::ItemEnd, kItemCompleted);
      // Reported before the end goes out: once the partner has it, its
      // request for the next item may start that item on another thread,
      // and this item's completion must not follow that start.
      if (!pending) before = &OutgoingTransfer::OnCompleted;
      break;
    }
    case SourceRequest::kNoData: {
      {
        std::lock_guard lock(m_mutex);
        // Forgets chunks still in flight; acknowledgements that arrive for them while the queue is
        // empty are counted as ignored.
        m_pending.clear();
      }
      command.AddParamByte(ChunkParam::ItemEnd, kItemNoData);
      break;
    }
    case SourceRequest::kReadRefused:
      command.AddParamByte(ChunkParam::ItemEnd, kItemFailed);
      break;
    case SourceRequest::kAbort: {
      {
        std::lock_guard lock(m_mutex);
        m_pending.clear();
      }
      // Replaces the own stream id set by ChunkMessage, because that stream is closed right after
      // the send.
      command.SetStreamId(static_cast<std::int32_t>(m_defaultStreamId));
      command.AddParamByte(ChunkParam::SessionEnd, kSessionAbort);
      abort = true;
      break;
    }
    case SourceRequest::kClose:
    case SourceRequest::kFinish: {
      bool pending = false;
      {
        // Checked and flagged under one lock, so Acknowledge cannot empty the queue in between and
        // leave OnClosed without a caller.
        std::lock_guard lock(m_mutex);
        pending = !m_pending.empty();
        if (pending) m_closePending = true;
      }
      if (request.kind == SourceRequest::kFinish) command.AddParamByte(ChunkParam::SessionEnd, kSessionFinish);
      if (!pending) then = &OutgoingTransfer::OnClosed;
      break;
    }
    default:
      return;
  }
  if (before) EndHook(before);
  // A chunk's send may keep the callback until the session has handed the
  // chunk to a carrier; its carriage is released then, or when the callback goes.
  ITransferProtocol::ReplyCallback sent;
  if (request.carriage) {
    sent = [carriage = request.carriage](const oxhelper::BCommand&, oxclientbase::CBCommandCallback::ECallbackResult) {
      carriage->Release();
    };
  }
  m_send(command, sent);
  if (abort) {
    CloseDataStream(true);
    then = &OutgoingTransfer::OnAborted;
  }
  if (then) EndHook(then);
}

void OutgoingTransfer::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || !m_options) return;
  if (!ReadChunkUInt(*command, ChunkParam::TransferId)) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"DataTransmissionSource: Received Malformed FileStream request", 300);
    }
    return;
  }
  // A session end takes precedence: a command that carries parameter 7 is not read as an
  // acknowledgement as well, even when the value is unknown.
  if (const std::optional<std::uint8_t> sessionEnd = ReadChunkByte(*command, ChunkParam::SessionEnd)) {
    switch (*sessionEnd) {
      case kSessionFinish:
        Finish();
        return;
      case kSessionAbort:
        Abort();
        return;
      case kSessionClose:
        Close();
        return;
      default:
        if (oxhelper::GetLogLevel() <= 300) {
          oxhelper::LogText(
              L"DataTransmissionSource: Received possibly malformed FileChunks.FinSession packet, maybe "
              L"access denied, error or undefined",
              300);
        }
        return;
    }
  }
  // Only the presence of both parameters counts, not their values, so an acknowledgement with 5 =
  // 0 is accepted. Which chunk it means follows from the order alone.
  if (ReadChunkUInt(*command, ChunkParam::SecondRequestValue) && ReadChunkByte(*command, ChunkParam::Acknowledgement)) {
    Acknowledge();
  }
}

// Settles one chunk per call, in sending order. With pending sizes 4096 and 1000 and the end
// already announced, the first call reports 4096 and leaves the flag set; the second reports 1000,
// empties the queue and runs OnCompleted.
void OutgoingTransfer::Acknowledge() {
  ChunkSize size = 0;
  bool endDue = false;
  bool closeDue = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_pending.empty()) {
      // Acknowledges nothing that was sent: counting it would let the
      // transmitter's acknowledged chunks pass its sent ones.
      ++m_ignoredAcknowledgements;
      return;
    }
    size = m_pending.front();
    m_pending.pop_front();
    if (m_pending.empty()) {
      endDue = std::exchange(m_endPending, false);
      closeDue = std::exchange(m_closePending, false);
    }
  }
  // The subclass gets the bytes before the completion, and the completion before the close. The
  // transmitter learns of the acknowledgement last, after these hooks.
  OnBytesAcknowledged(size);
  if (endDue) EndHook(&OutgoingTransfer::OnCompleted);
  if (closeDue) EndHook(&OutgoingTransfer::OnClosed);
  if (const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter()) transmitter->Ack();
}

void OutgoingTransfer::EndHook(void (OutgoingTransfer::*hook)()) {
  LogIgnoredAcknowledgements();
  (this->*hook)();
}

void OutgoingTransfer::LogIgnoredAcknowledgements() {
  std::uint32_t ignored = 0;
  {
    std::lock_guard lock(m_mutex);
    // The count is reset even when the log level suppresses the line, so acknowledgements ignored
    // before one end are not reported at the next.
    ignored = std::exchange(m_ignoredAcknowledgements, 0);
  }
  if (ignored != 0 && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"OutgoingTransfer[%1%]: %2% acknowledgements without a pending chunk "
                                          L"ignored") %
                               m_transferId % ignored,
                           200);
  }
}

}  // namespace oxdatatransceiver
