/*
 * Puts a type check in front of another stream. Incoming commands reach the wrapped stream only if
 * they are of one of the two double-layered types; all others end here with an error to their
 * handlers. Every other call goes straight through, so subscribers, counters and identity live in
 * the wrapped stream alone and this class adds no locking of its own.
 */
#include "transport/streams/DoubleLayeredStream.h"

#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "transport/connection/AsioLibCategory.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace oxasiolib {

// The wrapped stream must not be null, since no method checks it before use. The executor serves
// only the completions of refused commands.
DoubleLayeredStream::DoubleLayeredStream(std::shared_ptr<IStream> wrapped,
                                         const boost::asio::any_io_executor& executor)
    : m_wrapped(std::move(wrapped)), m_executor(executor) {}

DoubleLayeredStream::~DoubleLayeredStream() = default;

void DoubleLayeredStream::SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) {
  m_wrapped->SendRegistration(sender, synchronisation);
}

// The command is passed on unchanged, still with its double-layered type, so the wrapped stream
// has to cope with that type itself. Its handlers go along and become the wrapped stream's
// responsibility.
void DoubleLayeredStream::HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                                                SendHandler ackHandler) {
  const std::uint16_t type = command.GetCommandType();
  if (type == oxhelper::CMD_DATA_STREAM_DOUBLE_LAYERED || type == oxhelper::CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED) {
    m_wrapped->HandleIncomingCommand(command, std::move(sendHandler), std::move(ackHandler));
    return;
  }
  // A refused command never touches the wrapped stream, so it does not show in the counters read
  // through this class. Both handlers get the same error, and either may be empty.
  const boost::system::error_code error = MakeAsioLibError(AsioLib_NoStreamReceiver);
  // Posted rather than called, so a handler cannot run inside the caller's own stack or under a
  // lock the caller holds on this thread, as long as the executor follows the usual rule for post.
  if (sendHandler) boost::asio::post(m_executor, [handler = std::move(sendHandler), error]() { handler(error); });
  if (ackHandler) boost::asio::post(m_executor, [handler = std::move(ackHandler), error]() { handler(error); });
}

void DoubleLayeredStream::SendToSource(const oxhelper::CCommand& command) { m_wrapped->SendToSource(command); }

void DoubleLayeredStream::RepeatRestartNotice() { m_wrapped->RepeatRestartNotice(); }

void DoubleLayeredStream::Synchronize(const std::shared_ptr<IRemoteSender>& sender) { m_wrapped->Synchronize(sender); }

oxhelper::MeetingError DoubleLayeredStream::AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                          const oxhelper::ParticipantIdentifier& subscriber,
                                                          const oxhelper::ParticipantIdentifier& requester,
                                                          bool notify) {
  return m_wrapped->AddSubscriber(sender, subscriber, requester, notify);
}

oxhelper::MeetingError DoubleLayeredStream::RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                             const oxhelper::ParticipantIdentifier& requester,
                                                             bool notify) {
  return m_wrapped->RemoveSubscriber(sender, requester, notify);
}

void DoubleLayeredStream::Close(IBroadcaster& broadcaster, bool notify) { m_wrapped->Close(broadcaster, notify); }

void DoubleLayeredStream::Restart() { m_wrapped->Restart(); }

// Reports the kind of the wrapped stream, so a caller cannot tell from it that a wrapper is in
// between.
StreamKind DoubleLayeredStream::GetStreamKind() const { return m_wrapped->GetStreamKind(); }

std::uint32_t DoubleLayeredStream::GetStreamID() const { return m_wrapped->GetStreamID(); }

bool DoubleLayeredStream::IsAutoSubscribe() const { return m_wrapped->IsAutoSubscribe(); }

oxhelper::ParticipantIdentifier DoubleLayeredStream::GetSource() const { return m_wrapped->GetSource(); }

// The reference comes from the wrapped stream; do not keep it beyond the life of that stream.
const oxhelper::DataStream& DoubleLayeredStream::GetDataStream() const { return m_wrapped->GetDataStream(); }

std::uint32_t DoubleLayeredStream::GetReceivedCount() const { return m_wrapped->GetReceivedCount(); }

std::uint32_t DoubleLayeredStream::GetForwardedCount() const { return m_wrapped->GetForwardedCount(); }

std::uint64_t DoubleLayeredStream::GetReceivedBytes() const { return m_wrapped->GetReceivedBytes(); }

std::uint64_t DoubleLayeredStream::GetForwardedBytes() const { return m_wrapped->GetForwardedBytes(); }

std::vector<oxhelper::ParticipantIdentifier> DoubleLayeredStream::GetSubscribers() const {
  return m_wrapped->GetSubscribers();
}

}  // namespace oxasiolib
