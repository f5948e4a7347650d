#pragma once
// Event types and event parameter ids of the event hub. Both number spaces start
// at 1000 and are fixed: raisers, handlers and the user-interface conversion agree
// on them by number. A type without a name here can still be used by number.

#include <cstdint>

namespace oxshared {

enum eEventType : std::int32_t {
  EventParticipantAdded = 1000,
  EventParticipantRemoved = 1001,
  EventRestartCachedStream = 1005,
  EventStreamRightChanged = 1006,
  EventDisplayStateChanged = 1009,
  EventSessionTerminated = 1010,
  EventParticipantManagerSynchronized = 1013,
  EventSessionStarted = 1014,
  EventSessionEnded = 1015,
  EventMeetingSettingChanged = 1017,
  EventParticipantPropertyChanged = 1018,
  EventResetCachedStream = 1019,
  EventNewClientUpAndRunning = 1020,
  EventMeetingRequestTimedOut = 1021,
  EventGeneralRightChanged = 1022,
  EventMeetingStartedInSession = 1023,
  EventSessionEndpointNotification = 1024,
  EventWhiteboardModeChanged = 1026,
  EventServerInformationReceived = 1027,
  EventMinimumCapacityChanged = 1040,
  EventStatefulSessionStateChanged = 1041,
  EventRemoteControlWindowClosed = 1044,
  EventRemoteSupportMessage = 1045,
  EventShowRemoteSupportWindow = 1046,
  EventContactListTwoFactorChallenge = 1051,
  EventSessionRecorderStateChanged = 1052,
  EventShowRemoteControlWindow = 1053,
  EventRefreshAlertList = 1054,
  EventAccountPictureChanged = 1060,
  EventClientInformationReceived = 1068,
  EventConnectionInformationChanged = 1072,
};

// Parameter ids of the event-property map (the kind each raiser stores is noted).
namespace EventParam {
constexpr std::int32_t SessionId = 1000;               // int
constexpr std::int32_t ParticipantId = 1001;           // int64
constexpr std::int32_t ParticipantRole = 1002;         // int
constexpr std::int32_t ParticipantVisibility = 1003;   // bool
constexpr std::int32_t StreamId = 1004;                // int
constexpr std::int32_t StreamType = 1005;              // int
constexpr std::int32_t RightType = 1008;               // int
constexpr std::int32_t LoginState = 1009;
constexpr std::int32_t DisplayState = 1012;
constexpr std::int32_t SessionMode = 1013;             // int
constexpr std::int32_t SessionType = 1014;             // int
constexpr std::int32_t SessionEndReason = 1015;        // int
constexpr std::int32_t SettingType = 1016;             // int
constexpr std::int32_t SettingValue = 1017;            // bool
constexpr std::int32_t MeetingRequestTimeoutId = 1018;
constexpr std::int32_t GeneralRightType = 1019;        // int
constexpr std::int32_t GeneralRightValue = 1020;       // bool
constexpr std::int32_t MeetingId = 1021;               // int
constexpr std::int32_t MeetingPassword = 1022;         // string
constexpr std::int32_t Capacity = 1026;                // uint
constexpr std::int32_t StatefulSessionState = 1028;    // int
constexpr std::int32_t MessageKind = 1029;             // int: 0 information, 1 screenshot request, 2 nudge, 3 file received, 4 partner connected
constexpr std::int32_t MessageText = 1030;             // string
constexpr std::int32_t MessageAction = 1031;           // string, or bool for message kind 1
constexpr std::int32_t SessionRecorderState = 1034;
constexpr std::int32_t TwoFactorChallengeStep = 1035;
constexpr std::int32_t ContactId = 1036;
constexpr std::int32_t NotifyInBackground = 1038;      // bool
constexpr std::int32_t SessionEndpointType = 1039;     // uint
constexpr std::int32_t AccountId = 1042;
constexpr std::int32_t SessionEndText1 = 1046;         // string
constexpr std::int32_t SessionEndText2 = 1047;         // string
constexpr std::int32_t TerminationCode = 1050;         // int
}  // namespace EventParam

// Message kinds of EventRemoteSupportMessage (parameter MessageKind).
namespace RemoteSupportMessageKind {
constexpr std::int32_t Information = 0;
constexpr std::int32_t ScreenshotRequest = 1;
constexpr std::int32_t Nudge = 2;
constexpr std::int32_t FileReceived = 3;
constexpr std::int32_t PartnerConnected = 4;
}  // namespace RemoteSupportMessageKind

}  // namespace oxshared
