/*
 * Builds the stream layer's meeting commands and turns them into carrier commands that can be
 * sent. The Make...StreamCommand functions only fill in parameters; a result must still pass
 * through MakeMeetingControlCommand, or through a broadcaster that wraps it, before it reaches a
 * connection. An error reply takes the whole path in one call: copy the request, set the code,
 * wrap, send. The functions share no state.
 */
#include "transport/streams/MeetingStreamCommands.h"

#include "core/commands/CommandNames.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/IBroadcaster.h"
#include "transport/streams/IStream.h"

#include <boost/format.hpp>

#include <limits>

namespace oxasiolib {
namespace {

// The whole wire form of the command as the data of a carrier command of the type.
oxhelper::CCommand WrapWhole(std::uint16_t type, const oxhelper::BCommand& command) {
  // The size stays 64-bit until it is checked, because the cast below would cut it: 4294967306
  // bytes would allocate only 10, and SerializeRange would then write past the buffer.
  const std::uint64_t size = command.GetSerializedSize();
  if (size > std::numeric_limits<std::uint32_t>::max()) throw oxhelper::CException("meeting command too long");
  oxhelper::CCommand carrier(type);
  carrier.AllocateData(static_cast<std::uint32_t>(size));
  command.SerializeRange(carrier.GetData(), 0, size);
  return carrier;
}

}  // namespace

oxhelper::CCommand MakeMeetingControlCommand(oxhelper::BCommand& command) {
  // The mark goes into the caller's own command, hence the non-const reference, and must be added
  // before WrapWhole measures the size. A caller that needs its command unchanged passes a copy,
  // as SendErrorReply does.
  if (!command.GetParamBool(oxhelper::MeetingParam::Synchronisation).second) {
    command.AddParamBool(oxhelper::MeetingParam::FromMeetingControl, true);
  }
  return WrapWhole(oxhelper::CMD_MEETING_CONTROL, command);
}

// Takes a const command because no FromMeetingControl mark is added here, whatever Synchronisation
// says.
oxhelper::CCommand MakeMeetingAuthenticationCommand(const oxhelper::BCommand& command) {
  return WrapWhole(oxhelper::CMD_MEETING_AUTHENTICATION, command);
}

oxhelper::BCommand MakeRegisterStreamCommand(const oxhelper::DataStream& descriptor) {
  namespace P = StreamDescriptorParam;
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(MeetingRegisterStream);
  command.AddParamUInt(oxhelper::MeetingParam::StreamID, descriptor.m_streamId);
  oxhelper::SetParamParticipantIdentifier(command, oxhelper::MeetingParam::Source, descriptor.m_sourceParticipant);
  command.AddParamInt(P::StreamType, static_cast<std::int32_t>(descriptor.m_streamType));
  command.AddParamByte(P::Priority, descriptor.m_priority);
  command.AddParamBool(P::AutoSubscribe, descriptor.m_autoSubscribe);
  command.AddParamBool(P::PrioritizedCommand, descriptor.m_prioritizedCommand);
  command.AddParamUInt(P::Opaque, descriptor.m_opaqueValue);
  command.AddParamBool(P::Cached, descriptor.m_cached);
  command.AddParamBool(P::Private, descriptor.m_private);
  command.AddParamInt64(P::Features, static_cast<std::int64_t>(descriptor.m_features));
  command.AddParamBool(P::Bucket, descriptor.m_bucket);
  command.AddParamBool(P::DoubleLayered, descriptor.m_doubleLayered);
  command.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  return command;
}

oxhelper::BCommand MakeCloseStreamCommand(const oxhelper::ParticipantIdentifier& source, std::uint32_t streamId) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(MeetingCloseStream);
  oxhelper::SetParamParticipantIdentifier(command, oxhelper::MeetingParam::Source, source);
  // The id goes out signed here, though the register and subscribe commands send it unsigned. Ids
  // from 2147483648 up turn negative, so 3000000000 is written as -1294967296 and a reader has to
  // convert it back to uint32.
  command.AddParamInt(oxhelper::MeetingParam::StreamID, static_cast<std::int32_t>(streamId));
  command.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  return command;
}

oxhelper::BCommand MakeSubscribeStreamCommand(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& a,
                                              const oxhelper::ParticipantIdentifier& b, bool subscribed) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(MeetingSubscribeStream);
  command.AddParamUInt(oxhelper::MeetingParam::StreamID, streamId);
  command.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  // With a = 7 and b = 9 the command carries Destination 7 and Source 9; with b = 0 or b = 7 it
  // carries only Source 7. Source therefore names the subscriber only when there is no
  // Destination.
  if (b.ToUInt64() != 0 && b != a) {
    oxhelper::SetParamParticipantIdentifier(command, oxhelper::MeetingParam::Destination, a);
    oxhelper::SetParamParticipantIdentifier(command, oxhelper::MeetingParam::Source, b);
  } else {
    oxhelper::SetParamParticipantIdentifier(command, oxhelper::MeetingParam::Source, a);
  }
  // One command type serves both directions: false here announces the end of a subscription.
  command.AddParamBool(kMeetingFlagParam, subscribed);
  return command;
}

oxhelper::BCommand MakeRestartCachedStreamCommand(std::uint32_t streamId) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(MeetingRestartCachedStream);
  command.AddParamBool(kMeetingFlagParam, true);
  command.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  command.AddParamUInt(oxhelper::MeetingParam::StreamID, streamId);
  return command;
}

// Unlike the restart command, this one carries no flag parameter.
oxhelper::BCommand MakeResetCachedStreamCommand(std::uint32_t streamId) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(MeetingResetCachedStream);
  command.AddParamUInt(oxhelper::MeetingParam::StreamID, streamId);
  command.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  return command;
}

// With both handlers null, the caller gets no completion and cannot learn here whether the command
// went out.
void SendMeetingCommand(IRemoteSender& sender, const oxhelper::CCommand& command) {
  sender.SendCommand(command, nullptr, nullptr, oxhelper::CarrierType::BestCarrier);
}

// Passes the meeting command unwrapped, since BroadcastCommand does the wrapping. The null second
// argument excludes nobody, so the stream's source is told as well.
void BroadcastCloseStream(const IStream& stream, IBroadcaster& broadcaster) {
  broadcaster.BroadcastCommand(MakeCloseStreamCommand(stream.GetSource(), stream.GetStreamID()), nullptr);
}

void SendErrorReply(const oxhelper::BCommand& request, const std::shared_ptr<IRemoteSender>& sender,
                    oxhelper::MeetingError error) {
  if (!sender) return;
  // The reply is a copy, so neither the error code nor the mark added while wrapping reaches the
  // caller's request.
  oxhelper::BCommand reply(request);
  reply.AddParamInt(oxhelper::MeetingParam::Error, error);
  // Declared outside the try block so that the send comes after it: the catch covers wrapping
  // only, not an exception from sending.
  oxhelper::CCommand carrier;
  try {
    carrier = MakeMeetingControlCommand(reply);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"SendErrorReply(): error %1% for %2% not sent") % static_cast<int>(error) % reply.ToString(), e);
    // Leaves before the send, as the carrier is still the default-constructed one and holds no
    // reply.
    return;
  }
  SendMeetingCommand(*sender, carrier);
}

}  // namespace oxasiolib
