#pragma once
// The meeting commands with which streams announce themselves, their
// subscriptions and their end (command class 6), and how meeting commands are
// wrapped into carrier commands: CMD_MEETING_CONTROL (57) for the meeting,
// CMD_MEETING_AUTHENTICATION (59) for session setup. A stream sends every
// meeting command to a participant through the participant's remote sender
// with no handlers and the best carrier.
//
// Parameters of the stream layer's commands (beside those of MeetingParam):
//
//   MeetingRegisterStream (1)      3 stream id (uint32), 1 source, 100 stream
//                                  type (int32), 101 priority (uint8), 102
//                                  auto-subscribe, 103 prioritized-command
//                                  attribute, 105 opaque field (4 bytes), 106
//                                  cached, 104 private, 107 features (int64),
//                                  110 bucket, 112 double-layered, 4 = 0
//   MeetingCloseStream (2)         1 source, 3 stream id (int32), 4 = 0
//   MeetingSubscribeStream (3)     3 stream id, 4 = 0, 1 source (2 destination),
//                                  100 subscribed (bool)
//   MeetingRestartCachedStream (10) 100 = 1, 4 = 0, 3 stream id
//   MeetingResetCachedStream (14)  3 stream id, 4 = 0
//
// None of them carries a command number (255).

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingError.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>

namespace oxhelper {
class DataStream;
}

namespace oxasiolib {

class IBroadcaster;
class IRemoteSender;
class IStream;

enum MeetingStreamCommandType : std::uint8_t {
  MeetingRegisterStream = 1,
  MeetingCloseStream = 2,
  MeetingSubscribeStream = 3,
  MeetingRestartCachedStream = 10,
  MeetingResetCachedStream = 14,
};

// Parameters of the stream descriptor in MeetingRegisterStream.
namespace StreamDescriptorParam {
constexpr std::uint8_t StreamType = 100;
constexpr std::uint8_t Priority = 101;
constexpr std::uint8_t AutoSubscribe = 102;
constexpr std::uint8_t PrioritizedCommand = 103;
constexpr std::uint8_t Private = 104;
constexpr std::uint8_t Opaque = 105;
constexpr std::uint8_t Cached = 106;
constexpr std::uint8_t Features = 107;
constexpr std::uint8_t Bucket = 110;
constexpr std::uint8_t DoubleLayered = 112;
}  // namespace StreamDescriptorParam

// Parameter 100 of MeetingSubscribeStream (subscribed) and MeetingRestartCachedStream.
inline constexpr std::uint8_t kMeetingFlagParam = 100;

// A carrier command of type 57 whose data is the whole serialised command.
// Unless the command's Synchronisation (5) reads as true, FromMeetingControl
// (6) = 1 is added to the given command first. Throws CException only for a
// command the wire form cannot hold (more than 255 parameters).
oxhelper::CCommand MakeMeetingControlCommand(oxhelper::BCommand& command);
// A carrier command of type 59 whose data is the whole serialised command, unchanged.
oxhelper::CCommand MakeMeetingAuthenticationCommand(const oxhelper::BCommand& command);

oxhelper::BCommand MakeRegisterStreamCommand(const oxhelper::DataStream& descriptor);
oxhelper::BCommand MakeCloseStreamCommand(const oxhelper::ParticipantIdentifier& source, std::uint32_t streamId);
// A is the subscriber. When B is not all zero and differs from A, the command
// is addressed to A on B's behalf: Destination = A, Source = B; otherwise
// Source = A and no Destination.
oxhelper::BCommand MakeSubscribeStreamCommand(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& a,
                                              const oxhelper::ParticipantIdentifier& b, bool subscribed);
oxhelper::BCommand MakeRestartCachedStreamCommand(std::uint32_t streamId);
oxhelper::BCommand MakeResetCachedStreamCommand(std::uint32_t streamId);

// Sends a carrier command to a participant: no handlers, the best carrier.
void SendMeetingCommand(IRemoteSender& sender, const oxhelper::CCommand& command);

// Hands MeetingCloseStream for the stream to the broadcaster, for every participant.
void BroadcastCloseStream(const IStream& stream, IBroadcaster& broadcaster);

// Sends the requester a copy of the request with Error = the code, wrapped as
// MakeMeetingControlCommand does. Nothing is sent without a sender; a request
// that cannot be wrapped (too many parameters) is logged and not answered.
void SendErrorReply(const oxhelper::BCommand& request, const std::shared_ptr<IRemoteSender>& sender,
                    oxhelper::MeetingError error);

}  // namespace oxasiolib
