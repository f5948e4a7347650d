/*
 * Carries one receiving transfer between the peer and a receiver. Chunk commands enter through
 * ProcessCommand, which turns them into writes, completion codes or an end of the transfer. What
 * the receiving side wants to say goes the other way through HandleSinkRequest, which sends one
 * command and then runs the matching hook, such as OnCompleted or OnAborted. The two paths meet
 * where the peer's abort or finish is answered with the same message. Only the receiver pointer is
 * guarded by the mutex; receiver calls, sends and hooks run outside it.
 */
#include "datatransceiver/IncomingTransfer.h"

#include <boost/format.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/WeakBinding.h"

namespace oxdatatransceiver {

// No receiver is taken here: until SetReceiver is called, IsActive is false and arriving chunks
// are dropped.
IncomingTransfer::IncomingTransfer(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                                   std::shared_ptr<TransferControl> transferControl, SendFunction send,
                                   std::uint32_t streamId, std::uint8_t flag, std::int32_t transferType)
    : m_transferId(transferId),
      m_options(std::move(options)),
      m_send(std::move(send)),
      m_streamId(streamId),
      m_transferControl(std::move(transferControl)),
      m_flag(flag),
      m_transferType(transferType) {}

IncomingTransfer::~IncomingTransfer() = default;

// The transfer must already be owned by a shared_ptr, so this cannot be called from the
// constructor.
SinkRequestFunction IncomingTransfer::WeakSinkRequestFunction() {
  return WeakBinding(shared_from_this(), &IncomingTransfer::HandleSinkRequest);
}

void IncomingTransfer::SetReceiver(std::shared_ptr<IReceiver> receiver) {
  std::shared_ptr<IReceiver> replaced;
  std::lock_guard lock(m_mutex);
  replaced = std::exchange(m_receiver, std::move(receiver));
  // A replaced receiver goes after the lock (declared before it).
}

// Callers work on this copy after the lock is released. It keeps the receiver alive if SetReceiver
// replaces it meanwhile, and lets a receiver call lead back into HandleSinkRequest, which takes
// the lock again.
std::shared_ptr<IReceiver> IncomingTransfer::GetReceiver() const {
  std::lock_guard lock(m_mutex);
  return m_receiver;
}

bool IncomingTransfer::IsActive() const {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  return receiver && receiver->IsRunning();
}

// Without a running item nothing is sent, so a repeated abort after the item has ended stays
// silent. The peer is told and OnAborted runs before the receiver ends its item.
void IncomingTransfer::Abort() {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  if (!receiver || !receiver->IsRunning()) return;
  SinkRequest abort;
  abort.kind = SinkRequest::kAbort;
  HandleSinkRequest(abort);
  receiver->EndItem(IReceiver::kNoData, false);
}

// Unlike Abort, this sends whether or not an item is running, and leaves the receiver as it is.
void IncomingTransfer::Finish() {
  SinkRequest finish;
  finish.kind = SinkRequest::kFinish;
  HandleSinkRequest(finish);
}

void IncomingTransfer::Close() {
  SinkRequest close;
  close.kind = SinkRequest::kClose;
  HandleSinkRequest(close);
}

// Bypasses HandleSinkRequest, so no command is sent and no hook runs here.
void IncomingTransfer::EndQuietly() {
  if (const std::shared_ptr<IReceiver> receiver = GetReceiver()) receiver->EndItem(IReceiver::kNoData, true);
}

void IncomingTransfer::SignalFileCompletion(std::int32_t code) {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  if (!receiver) return;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"IncomingTransfer::SignalFileCompletion: Transmission: %1%, completion code: %2% ") %
            m_transferId % code,
        70);
  }
  receiver->SignalFileCompletion(code, false);
}

void IncomingTransfer::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || !m_options) return;
  // The id must be present but is not compared with m_transferId; picking the transfer is the
  // protocol's work.
  if (!ReadChunkUInt(*command, ChunkParam::TransferId)) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"ReceiveFromParticipant: Received Malformed FileStream request", 300);
    }
    return;
  }
  const oxhelper::ByteArrayTuple data = command->GetParam(ChunkParam::ChunkData);
  const bool hasData = command->HasParam(ChunkParam::ChunkData);
  std::vector<oxhelper::ByteArrayTuple> extendedData;
  if (command->HasParam(ChunkParam::ExtendedData)) {
    extendedData = command->GetParamVectorOfByteArray(ChunkParam::ExtendedData).second;
  }
  // The first matching group wins: data, then item end, then session end. A command with chunk
  // data and an item end is handled as data only.
  if (ReadChunkByte(*command, ChunkParam::DataChunk) || hasData || !extendedData.empty()) {
    const std::optional<std::uint8_t> restart = ReadChunkByte(*command, ChunkParam::Restart);
    // Runs before the write, so the restart is known before the first chunk of the new attempt
    // arrives.
    if (restart && *restart != 0) OnItemRestarted();
    if (const std::shared_ptr<IReceiver> receiver = GetReceiver()) {
      if (data.first > 0 && data.second) receiver->WriteChunk(data.first, data, false);
      // An empty list is not passed on, since it would replace the stored records with nothing.
      if (!extendedData.empty()) receiver->SetExtendedData(extendedData);
    }
    return;
  }
  // Wire codes become the receiver's own: completed gives 5, failed 1, no data 2.
  if (const std::optional<std::uint8_t> itemEnd = ReadChunkByte(*command, ChunkParam::ItemEnd)) {
    switch (*itemEnd) {
      case kItemCompleted:
        SignalFileCompletion(IReceiver::kItemComplete);
        return;
      case kItemFailed:
        SignalFileCompletion(IReceiver::kSourceRefused);
        return;
      case kItemNoData:
        SignalFileCompletion(IReceiver::kNoData);
        return;
      default:
        if (oxhelper::GetLogLevel() <= 300) {
          oxhelper::LogText(L"ReceiveFromParticipant: Received malformed FileChunks.FinRequest packet", 300);
        }
        return;
    }
  }
  if (const std::optional<std::uint8_t> sessionEnd = ReadChunkByte(*command, ChunkParam::SessionEnd)) {
    switch (*sessionEnd) {
      case kSessionFinish:
        Finish();
        return;
      case kSessionAbort:
        Abort();
        return;
      case kSessionClose:
        return;
      default:
        if (oxhelper::GetLogLevel() <= 300) {
          oxhelper::LogText(L"ReceiveFromParticipant: Received malformed FinSession packet", 300);
        }
        return;
    }
  }
}

void IncomingTransfer::HandleSinkRequest(const SinkRequest& request) {
  // Without a send function the hooks are skipped too, though Abort still ends the item
  // afterwards.
  if (!m_send) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"ReceiveFromParticipant::HandleSinkRequest: Got invalid Sink Request", 300);
    }
    return;
  }
  OXCmdDataTransceiverChunks command = ChunkMessage(
      m_streamId, m_transferId, m_flag, m_options ? std::optional(m_options->GetTransferKind()) : std::nullopt);
  switch (request.kind) {
    case SinkRequest::kRequestItem:
      command.AddParamUInt(ChunkParam::SecondRequestValue, request.valueB);
      command.AddParamUInt(ChunkParam::FirstRequestValue, request.valueA);
      m_send(command, {});
      return;
    // Carries the same two values as an item request; the extra byte tells them apart. The amount
    // stays local, for OnBytesAcknowledged.
    case SinkRequest::kAcknowledge:
      command.AddParamByte(ChunkParam::Acknowledgement, 0);
      command.AddParamUInt(ChunkParam::SecondRequestValue, request.valueB);
      command.AddParamUInt(ChunkParam::FirstRequestValue, request.valueA);
      m_send(command, {});
      OnBytesAcknowledged(request.amount);
      return;
    case SinkRequest::kItemFailed:
      command.AddParamByte(ChunkParam::ItemEnd, kItemFailed);
      m_send(command, {});
      return;
    // AdvanceItem comes last because it may begin the next item and request it, which must follow
    // this item's completion message and hook.
    case SinkRequest::kItemComplete:
      command.AddParamByte(ChunkParam::ItemEnd, kItemCompleted);
      m_send(command, {});
      OnCompleted();
      if (const std::shared_ptr<IReceiver> receiver = GetReceiver()) receiver->AdvanceItem();
      return;
    case SinkRequest::kAbort:
      command.AddParamByte(ChunkParam::SessionEnd, kSessionAbort);
      m_send(command, {});
      OnAborted();
      return;
    case SinkRequest::kClose:
      command.AddParamByte(ChunkParam::SessionEnd, kSessionClose);
      m_send(command, {});
      OnClosed();
      return;
    case SinkRequest::kFinish:
      command.AddParamByte(ChunkParam::SessionEnd, kSessionFinish);
      m_send(command, {});
      OnClosed();
      return;
    // Only counted locally; the command built above is not sent.
    case SinkRequest::kExtendedDataTaken:
      OnBytesAcknowledged(request.amount);
      return;
    default:
      return;
  }
}

}  // namespace oxdatatransceiver
