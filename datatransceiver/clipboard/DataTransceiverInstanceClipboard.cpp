/*
 * Runs the extended clipboard exchange with one participant over a transfer protocol. Start gives
 * the protocol its callbacks; until the stream reports ready there is no sink or source, so
 * requests and received content are dropped and new content is not sent. Going out, the snapshot
 * is stored in the source, its serialized description is sent, and later data requests are
 * answered from that source. Coming in, content goes to the sink. The mutex guards just these two
 * pointers, which are copied out before use.
 */
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboard.h"

#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferToParticipant.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "datatransceiver/clipboard/ClipboardSink.h"
#include "datatransceiver/clipboard/ClipboardSnapshot.h"
#include "datatransceiver/clipboard/ClipboardSource.h"

namespace oxdatatransceiver {

std::shared_ptr<DataTransceiverInstanceClipboard> DataTransceiverInstanceClipboard::Create(
    std::shared_ptr<ITransferParticipantOptions> options, std::shared_ptr<DataTransceiverCommandsService> service) {
  std::shared_ptr<ITransferProtocol> protocol =
      TransferToParticipant::Create(DataTransceiverType::Clipboard, TransferToParticipant::kClipboardStreamType,
                                    TransferToParticipant::kClipboardStreamTag, options, std::move(service));
  // The options are moved only in this last step; the protocol above was given a copy, so both
  // refer to the same object.
  return std::make_shared<DataTransceiverInstanceClipboard>(std::move(options), std::move(protocol));
}

DataTransceiverInstanceClipboard::DataTransceiverInstanceClipboard(std::shared_ptr<ITransferParticipantOptions> options,
                                                                   std::shared_ptr<ITransferProtocol> protocol)
    : DataTransceiverInstanceClipboardBase(std::move(options), std::move(protocol)) {}

bool DataTransceiverInstanceClipboard::Start() {
  const std::shared_ptr<ITransferProtocol>& protocol = GetProtocol();
  if (!protocol) return true;
  // The callbacks hold the instance weakly: the instance owns the protocol, and strong captures
  // kept there would let neither be destroyed. A callback that comes too late finds no instance
  // and does nothing.
  const std::weak_ptr<DataTransceiverInstanceClipboard> weak = weak_from_this();
  protocol->Start(
      1, 1,
      [weak](bool ready) {
        if (const auto self = weak.lock()) self->StreamReady(ready);
      },
      [weak](const std::shared_ptr<ITransferProtocol>& requester, std::uint32_t transferId, std::uint32_t format,
             std::uint32_t index) {
        if (const auto self = weak.lock()) self->DataRequest(requester, transferId, format, index);
      },
      [weak](oxhelper::BCommand& command, const ITransferProtocol::ReplyCallback& reply) {
        if (const auto self = weak.lock()) self->SendCommand(command, reply);
      });
  return true;
}

void DataTransceiverInstanceClipboard::StreamReady(bool ready) {
  // A report of not ready leaves an existing sink and source in place.
  if (!ready) return;
  auto sink = std::make_shared<ClipboardSink>(std::weak_ptr<ITransferProtocol>(GetProtocol()));
  // Each ready report brings an empty source, so a request for a snapshot announced before it is
  // answered as no longer available.
  auto source = std::make_shared<ClipboardSource>();
  std::lock_guard lock(m_mutex);
  // The earlier ones go after the lock: they are swapped into the locals.
  m_sink.swap(sink);
  m_source.swap(source);
}

void DataTransceiverInstanceClipboard::DataRequest(const std::shared_ptr<ITransferProtocol>& requester,
                                                   std::uint32_t transferId, std::uint32_t format,
                                                   std::uint32_t index) {
  std::shared_ptr<ClipboardSource> source;
  {
    std::lock_guard lock(m_mutex);
    source = m_source;
  }
  if (source && requester) source->SourceTransmitData(transferId, format, index, requester);
}

void DataTransceiverInstanceClipboard::SendCommand(oxhelper::BCommand& command,
                                                   const ITransferProtocol::ReplyCallback& reply) {
  const std::shared_ptr<ITransferParticipantOptions>& options = GetOptions();
  const std::shared_ptr<ITransferSocket> socket = options ? options->GetTransferSocket() : nullptr;
  // Without a connected socket the command is dropped, not queued, and the reply callback is not
  // passed on.
  if (!socket || socket->IsConnected() != 1) return;
  socket->SendCommand(command, reply, ITransferSocket::kPriorityClass, ITransferSocket::kProcessTypes);
}

bool DataTransceiverInstanceClipboard::SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                                                            const std::shared_ptr<ClipboardContent>& content,
                                                            const oxhelper::ParticipantIdentifier& origin,
                                                            const std::wstring&) {
  const std::shared_ptr<ITransferParticipantOptions>& options = GetOptions();
  if (!options || !snapshot) return false;
  const oxhelper::ParticipantIdentifier own = options->GetOwnParticipantIdentifier();
  // Never back to where it came from.
  if (origin == options->GetParticipantIdentifier() || origin == own) return true;
  std::shared_ptr<ClipboardSource> source;
  {
    std::lock_guard lock(m_mutex);
    source = m_source;
  }
  const std::shared_ptr<ITransferProtocol>& protocol = GetProtocol();
  if (!content || !source || !protocol) return false;
  // Inactive transfers are cleared first, because AddSnapshot then asks the protocol which ones
  // still run and drops the snapshots of the others.
  protocol->RemoveInactiveTransfers();
  // Stored before the command goes out: a partner can ask for data as soon as it knows the id, and
  // an id the source does not hold is rejected.
  source->AddSnapshot(snapshot, protocol);
  // The caller's content is shared, so the rows are changed in a copy and other holders keep
  // theirs unaltered.
  ClipboardContent copy(*content);
  // Reserved rows already in the content are removed before the new one is added, so the copy
  // names only this participant and this snapshot's id, under which the data can be requested.
  copy.RemoveRows(ClipboardContentRow::kReservedFormatName);
  copy.AddRow(ClipboardContentRow::CreateReservedRow(own, snapshot->GetSnapshotId()));
  oxhelper::BCommand command(kCommandClipboard, static_cast<std::int32_t>(protocol->GetStreamId()));
  const std::string serialized = copy.Serialize();
  command.AddParam(kParamContent, serialized.data(), serialized.size());
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverInstanceClipboard::SendClipboardContent: Size of serialized "
                                          L"clipboard content: %1% Bytes") %
                               serialized.size(),
                           70);
  }
  SendCommand(command, {});
  return true;
}

void DataTransceiverInstanceClipboard::ReceivedClipboardContent(const std::shared_ptr<ClipboardContent>& content) {
  std::shared_ptr<ClipboardSink> sink;
  {
    std::lock_guard lock(m_mutex);
    sink = m_sink;
  }
  // The local pointer keeps the sink alive through the call, even when a new ready report replaces
  // it meanwhile.
  if (sink) sink->ReceiverProvideClipboardData(content);
}

}  // namespace oxdatatransceiver
