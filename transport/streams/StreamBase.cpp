/*
 * Supplies what the concrete streams build on: registration and replay commands, access to the
 * source, traffic counters and posted completions. The descriptor, the weak source reference and
 * the executor are const and are read without the mutex; of the state here only the counters need
 * it. Derived streams lock m_mutex and call the counting helpers inside, while the public counter
 * getters lock it themselves and so must not be called with it held.
 */
#include "transport/streams/StreamBase.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace oxasiolib {

StreamBase::StreamBase(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
                       const boost::asio::any_io_executor& executor)
    : m_sourceSender(sourceSender), m_descriptor(descriptor), m_executor(executor) {}

void StreamBase::SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) {
  if (!sender) return;
  oxhelper::BCommand registration = MakeRegistration(synchronisation);
  SendMeetingCommand(*sender, MakeMeetingControlCommand(registration));
}

// When the source has gone, the command is dropped without a report.
void StreamBase::SendToSource(const oxhelper::CCommand& command) {
  if (const std::shared_ptr<IRemoteSender> source = LockSource()) SendMeetingCommand(*source, command);
}

// Does nothing unless a stream kind overrides it, and the same holds for Restart.
void StreamBase::RepeatRestartNotice() {}

void StreamBase::Restart() {}

std::uint32_t StreamBase::GetStreamID() const { return m_descriptor.m_streamId; }

bool StreamBase::IsAutoSubscribe() const { return m_descriptor.m_autoSubscribe; }

oxhelper::ParticipantIdentifier StreamBase::GetSource() const { return m_descriptor.m_sourceParticipant; }

// Refers to a const member, so the reference stays valid, without a lock, for as long as the
// stream lives.
const oxhelper::DataStream& StreamBase::GetDataStream() const { return m_descriptor; }

std::uint32_t StreamBase::GetReceivedCount() const {
  std::lock_guard lock(m_mutex);
  return m_receivedCount;
}

std::uint32_t StreamBase::GetForwardedCount() const {
  std::lock_guard lock(m_mutex);
  return m_forwardedCount;
}

std::uint64_t StreamBase::GetReceivedBytes() const {
  std::lock_guard lock(m_mutex);
  return m_receivedBytes;
}

std::uint64_t StreamBase::GetForwardedBytes() const {
  std::lock_guard lock(m_mutex);
  return m_forwardedBytes;
}

// Null once the source's sender has been destroyed. A caller holding the mutex keeps a copy in its
// ReleaseAfterUnlock, since this may become the last reference.
std::shared_ptr<IRemoteSender> StreamBase::LockSource() const { return m_sourceSender.lock(); }

oxhelper::BCommand StreamBase::MakeRegistration(bool synchronisation) const {
  oxhelper::BCommand registration = MakeRegisterStreamCommand(m_descriptor);
  // Without synchronisation the parameter is left out, not sent as false.
  if (synchronisation) registration.AddParamBool(oxhelper::MeetingParam::Synchronisation, true);
  return registration;
}

void StreamBase::SendSubscriptionReplay(IRemoteSender& sender,
                                        const std::vector<oxhelper::ParticipantIdentifier>& subscribers) const {
  if (subscribers.empty()) return;
  oxhelper::BCommand replay = oxhelper::CreateMeetingBCommand(MeetingSubscribeStream);
  replay.AddParamBool(kMeetingFlagParam, true);
  replay.AddParamBool(oxhelper::MeetingParam::Synchronisation, true);
  replay.AddParamUInt(oxhelper::MeetingParam::StreamID, GetStreamID());
  replay.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  for (const oxhelper::ParticipantIdentifier& subscriber : subscribers) {
    // Subscribers 5 and 9 give two commands, the first naming 5 and the second 9. The carrier is
    // built after Source is set, so it has to stay inside the loop.
    oxhelper::SetParamParticipantIdentifier(replay, oxhelper::MeetingParam::Source, subscriber);
    SendMeetingCommand(sender, MakeMeetingControlCommand(replay));
  }
}

// post never runs a handler inside the call, so streams can use this with their mutex held, and a
// handler may call back into the stream. The handlers are separate jobs and may overlap if several
// threads run the executor.
void StreamBase::PostCompletion(SendHandler sendHandler, SendHandler ackHandler,
                                const boost::system::error_code& error) const {
  if (sendHandler) boost::asio::post(m_executor, [handler = std::move(sendHandler), error]() { handler(error); });
  if (ackHandler) boost::asio::post(m_executor, [handler = std::move(ackHandler), error]() { handler(error); });
}

void StreamBase::CountReceived(const oxhelper::CCommand& command) {
  ++m_receivedCount;
  m_receivedBytes += command.GetSizeV1();
}

void StreamBase::CountForwarded(const oxhelper::CCommand& command, std::uint32_t receivers) {
  m_forwardedCount += receivers;
  // The cast comes before the multiplication to make the product 64 bits wide: 100000 bytes to
  // 50000 receivers is 5000000000, more than 32 bits hold.
  m_forwardedBytes += static_cast<std::uint64_t>(command.GetSizeV1()) * receivers;
}

}  // namespace oxasiolib
