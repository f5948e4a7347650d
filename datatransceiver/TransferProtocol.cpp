/*
 * Routes a partner's chunk commands and the local operations to the running transfers, which it
 * finds by id in one map for incoming and one for outgoing transfers. An id may be present in both
 * maps, and several operations then act on both transfers. The methods share a pattern: copy or
 * move the shared pointers out under m_mutex, release it, then call the transfers. The copies keep
 * a transfer alive during its call even if another thread removes it from the map meanwhile. An
 * unknown id makes an operation do nothing and a query return false.
 */
#include "datatransceiver/TransferProtocol.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/IIncomingTransfer.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/ITransferParticipantOptions.h"

namespace oxdatatransceiver {

namespace {

// Copies the shared pointers in the map's key order, so that the transfers can be called after the
// lock is released and stay alive until then.
template <class Map>
std::vector<typename Map::mapped_type> ValuesOf(const Map& map) {
  std::vector<typename Map::mapped_type> values;
  values.reserve(map.size());
  for (const auto& entry : map) values.push_back(entry.second);
  return values;
}

// A null entry counts as inactive, and the search stops at the first active transfer.
template <class Transfer>
bool AnyActive(const std::vector<std::shared_ptr<Transfer>>& transfers) {
  for (const std::shared_ptr<Transfer>& transfer : transfers) {
    if (transfer && transfer->IsActive()) return true;
  }
  return false;
}

}  // namespace

TransferProtocol::TransferProtocol(DataTransceiverType type, std::shared_ptr<ITransferParticipantOptions> options,
                                   std::shared_ptr<DataTransceiverCommandsService> commandsService)
    : m_type(type), m_options(std::move(options)), m_commandsService(std::move(commandsService)) {}

TransferProtocol::~TransferProtocol() = default;

// Returns null for an unknown id. The lock ends with the return, so by the time the caller uses
// the result the transfer may already be out of the map, though the returned pointer still owns
// it.
std::shared_ptr<IIncomingTransfer> TransferProtocol::FindIncoming(std::uint32_t transferId) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_incoming.find(transferId);
  return found == m_incoming.end() ? nullptr : found->second;
}

std::shared_ptr<IOutgoingTransfer> TransferProtocol::FindOutgoing(std::uint32_t transferId) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_outgoing.find(transferId);
  return found == m_outgoing.end() ? nullptr : found->second;
}

void TransferProtocol::AbortTransfer(std::uint32_t transferId) {
  // Both transfers are looked up before either is aborted, so whatever the first Abort does to the
  // maps cannot hide the second transfer.
  const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId);
  const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId);
  if (incoming) incoming->Abort();
  if (outgoing) outgoing->Abort();
}

// Taking the entries out under one lock means that a second call for the same id finds nothing, so
// two threads ending a transfer cannot both reach it here. The moved pointers also keep the last
// release of a transfer outside the lock.
void TransferProtocol::EndTransfer(std::uint32_t transferId, bool abort) {
  std::shared_ptr<IIncomingTransfer> incoming;
  std::shared_ptr<IOutgoingTransfer> outgoing;
  {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_incoming.find(transferId); found != m_incoming.end()) {
      incoming = std::move(found->second);
      m_incoming.erase(found);
    }
    if (const auto found = m_outgoing.find(transferId); found != m_outgoing.end()) {
      outgoing = std::move(found->second);
      m_outgoing.erase(found);
    }
  }
  if (incoming) abort ? incoming->Abort() : incoming->Finish();
  if (outgoing) abort ? outgoing->Abort() : outgoing->Finish();
}

void TransferProtocol::AbortAllTransfers() {
  std::map<std::uint32_t, std::shared_ptr<IIncomingTransfer>> incoming;
  std::map<std::uint32_t, std::shared_ptr<IOutgoingTransfer>> outgoing;
  {
    std::lock_guard lock(m_mutex);
    // After the swap the members are empty, and the aborts run on the local maps. A transfer
    // inserted while they run lands in the member maps and is not aborted by this call.
    incoming.swap(m_incoming);
    outgoing.swap(m_outgoing);
  }
  for (const auto& [id, transfer] : incoming) {
    if (transfer) transfer->Abort();
  }
  for (const auto& [id, transfer] : outgoing) {
    if (transfer) transfer->Abort();
  }
}

void TransferProtocol::RejectTransfer(std::uint32_t transferId) {
  SendFunction send;
  std::uint8_t sendingFlag = 0;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that the function can be called after the lock is released, even if the field is
    // replaced meanwhile.
    send = m_send;
    sendingFlag = m_sendingFlag;
  }
  // The derived protocol reads its main stream under the same mutex.
  const std::uint32_t mainStream = GetStreamId();
  if (!send || mainStream == 0 || !m_options) return;
  OXCmdDataTransceiverChunks command(kChunkCommandClass);
  command.SetStreamId(static_cast<std::int32_t>(mainStream));
  command.AddParamUInt(ChunkParam::TransferId, transferId);
  command.AddParamByte(ChunkParam::ProtocolFlag, sendingFlag);
  // The parameter holds one byte, so the transfer kind has to lie between 0 and 255; a kind of 257
  // would go out as 1.
  command.AddParamByte(ChunkParam::TransferKind, static_cast<std::uint8_t>(m_options->GetTransferKind()));
  command.AddParamByte(ChunkParam::ItemEnd, kItemNoData);
  send(command, {});
}

// The incoming transfer is looked up only after the outgoing one has handled its close, so one
// that this handling removes from the map gets no close. Nothing is erased here; the entries stay
// until another operation removes them.
void TransferProtocol::CloseTransfer(std::uint32_t transferId) {
  if (const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId)) {
    SourceRequest close;
    close.kind = SourceRequest::kClose;
    outgoing->HandleSourceRequest(close);
  }
  if (const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId)) {
    SinkRequest close;
    close.kind = SinkRequest::kClose;
    incoming->HandleSinkRequest(close);
  }
}

bool TransferProtocol::IsAnyTransferActive() const {
  std::vector<std::shared_ptr<IIncomingTransfer>> incoming;
  std::vector<std::shared_ptr<IOutgoingTransfer>> outgoing;
  {
    std::lock_guard lock(m_mutex);
    // The transfers are copied out because IsActive must not run under m_mutex. The answer
    // describes the moment of asking and may be outdated when the caller reads it.
    incoming = ValuesOf(m_incoming);
    outgoing = ValuesOf(m_outgoing);
  }
  return AnyActive(incoming) || AnyActive(outgoing);
}

bool TransferProtocol::IsTransferActive(std::uint32_t transferId) const {
  if (const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId); incoming && incoming->IsActive()) {
    return true;
  }
  const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId);
  return outgoing && outgoing->IsActive();
}

void TransferProtocol::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  const std::optional<std::uint32_t> transferId = ReadChunkUInt(*command, ChunkParam::TransferId);
  if (!transferId) {
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogText(L"TransferProtocol: Received Malformed DataStream request", 300);
    return;
  }
  const std::optional<std::uint8_t> sessionEnd = ReadChunkByte(*command, ChunkParam::SessionEnd);
  const std::optional<std::uint32_t> first = ReadChunkUInt(*command, ChunkParam::FirstRequestValue);
  const std::optional<std::uint32_t> second = ReadChunkUInt(*command, ChunkParam::SecondRequestValue);
  const std::optional<std::uint8_t> acknowledgement = ReadChunkByte(*command, ChunkParam::Acknowledgement);
  // A second value alone marks an item request; together with an acknowledgement the command
  // belongs to a transfer. For example, a second value of 7 with neither a first value nor an
  // acknowledgement calls OnTransferRequest with kNoRequestValue and 7, and a session end in the
  // same command is ignored.
  if (second && !acknowledgement) {
    OnTransferRequest(*transferId, first.value_or(kNoRequestValue), *second);
    return;
  }
  // A missing session end, or one with another value, leaves the entries in place. On a finish the
  // id is free before the transfers handle the command, so a new transfer can be inserted under it
  // without being erased here.
  const bool finish = sessionEnd && *sessionEnd == kSessionFinish;
  std::shared_ptr<IIncomingTransfer> incoming;
  std::shared_ptr<IOutgoingTransfer> outgoing;
  {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_incoming.find(*transferId); found != m_incoming.end()) {
      incoming = found->second;
      if (finish) m_incoming.erase(found);
    }
    if (const auto found = m_outgoing.find(*transferId); found != m_outgoing.end()) {
      outgoing = found->second;
      if (finish) m_outgoing.erase(found);
    }
  }
  if (incoming) incoming->ProcessCommand(command);
  if (outgoing) outgoing->ProcessCommand(command);
}

bool TransferProtocol::IsOutgoingFileTransfer(std::uint32_t transferId) const {
  const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId);
  return outgoing && outgoing->GetTransferType() == ITransfer::kTransferTypeFiles;
}

void TransferProtocol::StartOutgoingItem(std::uint32_t transferId, std::uint32_t itemIndex, bool restart,
                                         std::uint64_t startOffset) {
  if (const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId)) {
    outgoing->StartItem(itemIndex, restart, startOffset);
  }
}

void TransferProtocol::CancelOutgoingItem(std::uint32_t transferId, std::uint32_t itemIndex) {
  if (const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId)) outgoing->CancelItem(itemIndex);
}

// Unlike EndTransfer this leaves the entry in the map, where RemoveInactiveTransfers can erase it
// once the transfer reports that it is inactive.
void TransferProtocol::StopOutgoingTransfer(std::uint32_t transferId, bool abort) {
  const std::shared_ptr<IOutgoingTransfer> outgoing = FindOutgoing(transferId);
  if (!outgoing) return;
  abort ? outgoing->Abort() : outgoing->Close();
}

bool TransferProtocol::IsIncomingFileTransfer(std::uint32_t transferId) const {
  const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId);
  return incoming && incoming->GetTransferType() == ITransfer::kTransferTypeFiles;
}

void TransferProtocol::StartIncomingItem(std::uint32_t transferId, std::uint32_t itemIndex, std::uint32_t value) {
  if (const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId)) incoming->StartItem(itemIndex, value);
}

void TransferProtocol::CancelIncomingItem(std::uint32_t transferId, std::uint32_t itemIndex) {
  if (const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId)) incoming->CancelItem(itemIndex);
}

void TransferProtocol::StopIncomingTransfer(std::uint32_t transferId, bool abort) {
  const std::shared_ptr<IIncomingTransfer> incoming = FindIncoming(transferId);
  if (!incoming) return;
  abort ? incoming->Abort() : incoming->Close();
}

void TransferProtocol::RemoveInactiveTransfers() {
  std::map<std::uint32_t, std::shared_ptr<IIncomingTransfer>> incoming;
  std::map<std::uint32_t, std::shared_ptr<IOutgoingTransfer>> outgoing;
  {
    std::lock_guard lock(m_mutex);
    // The maps are copied, not swapped, so that commands still find their transfers while IsActive
    // is being asked.
    incoming = m_incoming;
    outgoing = m_outgoing;
  }
  // Asked outside the lock; a transfer replaced meanwhile under its id stays.
  std::erase_if(incoming, [](const auto& entry) { return entry.second && entry.second->IsActive(); });
  // What remains in the local maps is to be removed, including null entries, which count as
  // inactive.
  std::erase_if(outgoing, [](const auto& entry) { return entry.second && entry.second->IsActive(); });
  std::lock_guard lock(m_mutex);
  for (const auto& [id, transfer] : incoming) {
    // Comparing the pointer as well as the id protects a newcomer: if id 5 held an inactive
    // transfer when copied and holds another one now, the pointers differ and the new entry is
    // kept.
    if (const auto found = m_incoming.find(id); found != m_incoming.end() && found->second == transfer) {
      m_incoming.erase(found);
    }
  }
  for (const auto& [id, transfer] : outgoing) {
    if (const auto found = m_outgoing.find(id); found != m_outgoing.end() && found->second == transfer) {
      m_outgoing.erase(found);
    }
  }
  // The inactive transfers' last owners are `incoming` and `outgoing`,
  // destroyed after the lock (declared before it).
}

}  // namespace oxdatatransceiver
