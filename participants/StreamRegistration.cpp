/*
 * Writes the registration request for a stream and reads the stream record back out of a
 * registration command. Both directions share one set of parameter numbers, but the sets they
 * touch differ: the source, stream id, 108 and 250 are only read here, while several flags and the
 * session number are only written.
 */
#include "participants/StreamRegistration.h"

#include "core/commands/MeetingBCommand.h"

namespace oxshared {
namespace {

// The command type, not a parameter; the source parameter below has the same number without
// conflict.
constexpr std::uint8_t kRegistrationRegisterType = 1;
constexpr std::uint8_t kRegistrationParamSource = 1;
constexpr std::uint8_t kRegistrationParamTarget = 2;
constexpr std::uint8_t kRegistrationParamStreamId = 3;
constexpr std::uint8_t kRegistrationParamError = 4;
constexpr std::uint8_t kRegistrationParamStreamType = 100;
constexpr std::uint8_t kRegistrationParamPriority = 101;
constexpr std::uint8_t kRegistrationParamNoAutoSubscribe = 102;
constexpr std::uint8_t kRegistrationParamPrioritized = 103;
constexpr std::uint8_t kRegistrationParamHasTarget = 104;
constexpr std::uint8_t kRegistrationParamCompression = 105;
constexpr std::uint8_t kRegistrationParamSuspend = 106;
constexpr std::uint8_t kRegistrationParamFeatures = 107;
constexpr std::uint8_t kRegistrationParamStandardSlot = 108;
constexpr std::uint8_t kRegistrationParamFlag109 = 109;
constexpr std::uint8_t kRegistrationParamBucket = 110;
constexpr std::uint8_t kRegistrationParamDoubleLayered = 112;
constexpr std::uint8_t kRegistrationParamFlag240 = 240;
constexpr std::uint8_t kRegistrationParamAnswered = 250;
constexpr std::uint8_t kRegistrationParamSessionId = 252;
constexpr std::uint8_t kRegistrationParamCommandId = 255;

}  // namespace

oxhelper::BCommand MakeStreamRegistrationCommand(const StreamRegistrationRequest& request, std::int32_t sessionNumber) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(kRegistrationRegisterType);
  command.AddParamInt(kRegistrationParamStreamType, request.streamType);
  command.AddParamByte(kRegistrationParamPriority, request.priority);
  command.AddParamBool(kRegistrationParamNoAutoSubscribe, request.noAutoSubscribe);
  command.AddParamBool(kRegistrationParamPrioritized, request.prioritized);
  // Parameters 2 and 104 go together: without a valid target neither is written, so a reader can
  // tell a targeted stream by 104 alone.
  if (request.target.IsValid()) {
    command.AddParamBool(kRegistrationParamHasTarget, true);
    oxhelper::SetParamParticipantIdentifier(command, kRegistrationParamTarget, request.target);
  }
  command.AddParamUInt(kRegistrationParamCompression, request.compression);
  command.AddParamBool(kRegistrationParamFlag109, request.flag109);
  command.AddParamBool(kRegistrationParamSuspend, request.suspendInCongestion);
  command.AddParamUInt64(kRegistrationParamFeatures, request.features);
  // Three cases reach the receiver: true, false, or no parameter at all. An unset optional must
  // not be written as false.
  if (request.bucket) command.AddParamBool(kRegistrationParamBucket, *request.bucket);
  command.AddParamBool(kRegistrationParamDoubleLayered, request.doubleLayered);
  command.AddParamInt(kRegistrationParamError, 0);
  // Drawn anew on each call, so building the same request twice gives two commands with different
  // numbers.
  command.AddParamUInt(kRegistrationParamCommandId, oxhelper::NextCommandId());
  command.AddParamInt(kRegistrationParamSessionId, sessionNumber);
  command.AddParamBool(kRegistrationParamFlag240, true);
  return command;
}

// Fills the record parameter by parameter and does not check the command type or whether a
// parameter was present; the flag half of each result is dropped.
oxhelper::DataStream ReadRegisteredStream(const oxhelper::BCommand& command) {
  oxhelper::DataStream stream;
  stream.m_sourceParticipant = oxhelper::GetParamParticipantIdentifier(command, kRegistrationParamSource);
  stream.m_streamId = command.GetParamUInt(kRegistrationParamStreamId).second;
  stream.m_streamType = command.GetParamUInt(kRegistrationParamStreamType).second;
  stream.m_priority = command.GetParamByte(kRegistrationParamPriority).second;
  stream.m_autoSubscribe = command.GetParamBool(kRegistrationParamNoAutoSubscribe).second;
  // Records only that a target exists; the target's identifier in parameter 2 is not kept.
  stream.m_private = command.GetParamBool(kRegistrationParamHasTarget).second;
  // Some fields have other names than in the request: m_cached takes 106, written there from
  // suspendInCongestion, and m_opaqueValue takes 105, written from compression.
  stream.m_cached = command.GetParamBool(kRegistrationParamSuspend).second;
  stream.m_opaqueValue = command.GetParamUInt(kRegistrationParamCompression).second;
  stream.m_features = command.GetParamUInt64(kRegistrationParamFeatures).second;
  stream.m_standardSlot = command.GetParamUInt(kRegistrationParamStandardSlot).second;
  stream.m_answeredCommand = command.GetParamUInt(kRegistrationParamAnswered).second;
  return stream;
}

}  // namespace oxshared
