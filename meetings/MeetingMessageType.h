#pragma once
// The kinds of meeting messages: the command type byte of a command of class
// 6 (kMeetingCommandClass) that participants and the meeting control exchange
// in the bodies of CMD_MEETING_CONTROL (57). Other type numbers are relayed by
// the meeting control as plain numbers.

#include <cstdint>

namespace oxhelper {

enum MeetingMessageType : std::uint8_t {
  MeetingMessage_RegisterStream = 1,
  MeetingMessage_CloseStream = 2,
  MeetingMessage_SubscribeStream = 3,
  MeetingMessage_AddParticipant = 4,
  MeetingMessage_RemoveParticipant = 5,
  MeetingMessage_MeetingControlHandOver = 7,
  MeetingMessage_ChangeRole = 8,
  MeetingMessage_EndSession = 9,
  MeetingMessage_StreamCachingEnded = 10,
  MeetingMessage_SynchronisationComplete = 13,
  MeetingMessage_ParticipantLimitReport = 15,
  MeetingMessage_RemovePartner = 19,
  MeetingMessage_SetDefaultRights = 21,
  MeetingMessage_SetCustomRights = 22,
  MeetingMessage_SetSettings = 23,
  MeetingMessage_ChangeParticipant = 24,
  MeetingMessage_ChangeMeetingType = 25,
};

}  // namespace oxhelper
