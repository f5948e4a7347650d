/*
 * Turns hub events into platform notifications with two lookup tables: one from event type to
 * notification name and parameter ids, the other from parameter id to user-info key. Registration
 * and unregistration walk the same type list, so the two stay in step. When an event arrives,
 * HandleEvent finds its row, lets AddParameterToUserInfo convert the listed parameters one at a
 * time and posts the result. The tables do not change once built, so reading them takes no lock.
 */
#include "core/settings/OXMacEventHandler.h"

#include <map>
#include <set>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/EventValues.h"

namespace oxgui {
namespace {

// The ids decide what a notification carries: a parameter the event holds but its row does not
// list never reaches the user interface.
struct EventRow {
  const char* name;
  std::vector<std::int32_t> parameterIds;  // in the order they are added
};

// A type needs an entry in RegisteredEventTypes as well, or RegisterMacEventHandler does not ask
// the hub for it. As a function-local static the table is built once, on the first call, even when
// several threads arrive together.
const std::map<std::int32_t, EventRow>& EventTable() {
  static const std::map<std::int32_t, EventRow> table = {
      {1000, {"OXEventMeetingNewParticipantNotification", {1000, 1001, 1002}}},
      {1001, {"OXEventMeetingRemovedParticipantNotification", {1000, 1001}}},
      {1005, {"OXEventMeetingRestartCachedStreamNotification", {1004, 1000}}},
      {1006, {"OXEventMeetingModifyStreamRightNotification", {1000, 1001, 1005, 1008}}},
      {1009, {"OXEventDisplayChangeNotification", {1000, 1012}}},
      {1010, {"OXEventSessionTerminateNotification", {1000}}},
      {1013, {"OXEventMeetingParticipantManagerSynchronizedNotification", {1000}}},
      {1014, {"OXEventOXSessionStartNotification", {1000, 1013, 1014}}},
      {1015, {"OXEventOXSessionEndNotification", {1000, 1013, 1039, 1015}}},
      {1017, {"OXEventMeetingSettingsChangeNotification", {1000, 1016, 1017}}},
      {1018, {"OXEventMeetingPropertyChangeNotification", {1000, 1001, 1002, 1003}}},
      {1019, {"OXEventMeetingResetCachedStreamNotification", {1004, 1000}}},
      {1020, {"OXEventNewClientUpAndRunningNotification", {1000, 1001}}},
      {1021, {"OXEventMeetingRequestTimeoutNotification", {1018}}},
      {1022, {"OXEventMeetingModifyGeneralRightNotification", {1000, 1019, 1020, 1001}}},
      {1023, {"OXEventOXSessionMeetingStartedNotification", {1000, 1021, 1022}}},
      {1026, {"OXEventWhiteboardModeChangedNotification", {}}},
      {1027, {"OXEventServerInfoReceivedNotification", {1000, 1001}}},
      {1040, {"OXEventMinimumCapacityChangedNotification", {1000, 1026}}},
      {1041, {"OXEventStatefulSessionStateChangedNotification", {1000, 1028}}},
      {1044, {"OXEventRemoteControlGUIClosedNotification", {1000}}},
      {1046, {"OXEventShowRemoteSupportWindowNotification", {1000}}},
      {1051, {"OXEventBuddyListTwoFactorAuthChallengeNotification", {1035}}},
      {1052, {"OXEventSessionRecorderStateChangedNotification", {1000, 1034}}},
      {1053, {"OXEventShowRemoteControlWindowNotification", {1000}}},
      {1054, {"OXEventRefreshAlertList", {1036}}},
      {1060, {"OXEventAccountPictureChangedNotification", {1042}}},
      {1068, {"OXEventClientInfoReceivedNotification", {1000, 1001}}},
  };
  return table;
}

// An id listed in EventTable needs a key here too, otherwise AddParameterToUserInfo leaves its
// value out.
const std::map<std::int32_t, const char*>& ParameterKeys() {
  static const std::map<std::int32_t, const char*> keys = {
      {1000, "OXSessionID"},        {1001, "ParticipantID"},
      {1002, "ParticipantRole"},    {1003, "ParticipantVisibility"},
      {1004, "StreamID"},           {1005, "StreamType"},
      {1008, "RightType"},          {1009, "LoginState"},
      {1012, "DisplayState"},       {1013, "OXSessionMode"},
      {1014, "OXSessionType"},      {1015, "OXSessionEndReason"},
      {1016, "SettingType"},        {1017, "SettingValue"},
      {1018, "MeetingRequestTimeoutGUID"}, {1019, "GeneralRightType"},
      {1020, "GeneralRightValue"},  {1021, "MeetingID"},
      {1022, "MeetingPassword"},    {1026, "Capacity"},
      {1028, "StatefulSessionState"}, {1034, "SessionRecorderState"},
      {1035, "BuddyTfaChallengeStep"}, {1036, "BuddyID"},
      {1039, "OXSessionEndpointType"}, {1042, "AccountID"},
  };
  return keys;
}

// Ids of the range without a key that are skipped without an error line.
bool IsSilentlySkipped(std::int32_t id) {
  // Ids outside 1000 to 1050 count as silent too: 1051 is skipped quietly, while 1006 lies in the
  // range without a key and gets an error line.
  return id == 1027 || id == 1032 || id == 1037 || id == 1045 || id == 1049 || id < 1000 || id > 1050;
}

// The kind tag takes the place of a dynamic cast, so the static_cast holds only while a value
// class reports its own kKind. The value must not be null, and the returned pointer is valid only
// as long as the value object lives.
template <typename ValueClass>
const ValueClass* As(const std::shared_ptr<oxshared::IEventValue>& value) {
  return value->GetKind() == ValueClass::kKind ? static_cast<const ValueClass*>(value.get()) : nullptr;
}

}  // namespace

OXMacEventHandler::OXMacEventHandler() = default;
OXMacEventHandler::OXMacEventHandler(std::shared_ptr<oxshared::CEventHub> hub) : IEventHandler(std::move(hub)) {}
OXMacEventHandler::~OXMacEventHandler() = default;

// Types without a row in EventTable, such as 1016 and 1024, are registered as well; HandleEvent
// returns early for them.
const std::vector<std::int32_t>& OXMacEventHandler::RegisteredEventTypes() {
  static const std::vector<std::int32_t> types = {
      1016, 1009, 1024, 1043, 1049, 1022, 1006, 1000, 1013, 1018, 1001, 1021, 1019, 1005, 1017, 1040,
      1020, 1045, 1044, 1048, 1047, 1027, 1010, 1053, 1046, 1041, 1015, 1023, 1014, 1026, 1052, 1054,
      1056, 1057, 1058, 1059, 1051, 1060, 1067, 1008, 1061, 1063, 1064, 1065, 1066, 1068, 1070, 1071};
  return types;
}

std::string OXMacEventHandler::NotificationNameForEvent(std::int32_t eventType) {
  const auto it = EventTable().find(eventType);
  return it == EventTable().end() ? std::string() : std::string(it->second.name);
}

// An empty answer stands for "no key", so an entry of the table must never have an empty key text.
std::string OXMacEventHandler::UserInfoKeyForParameter(std::int32_t parameterId) {
  const auto it = ParameterKeys().find(parameterId);
  return it == ParameterKeys().end() ? std::string() : std::string(it->second);
}

void OXMacEventHandler::RegisterMacEventHandler(const std::shared_ptr<OXMacEventHandler>& handler) {
  if (!handler) return;
  for (std::int32_t type : RegisteredEventTypes()) {
    const std::shared_ptr<OXMacEventHandler> self = handler->shared_from_this();
    self->GetHub()->RegisterEvent(static_cast<oxshared::eEventType>(type), self);
  }
}

// Takes a raw pointer so that an owner can call it from its own destructor. The hub is given the
// handler's IEventHandler address, the same base under which it was registered.
void OXMacEventHandler::UnregisterMacEventHandler(OXMacEventHandler* handler) {
  if (handler == nullptr) return;
  for (std::int32_t type : RegisteredEventTypes())
    handler->GetHub()->UnregisterEvent(static_cast<oxshared::eEventType>(type),
                                       static_cast<const oxshared::IEventHandler*>(handler));
}

void OXMacEventHandler::HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) {
  const auto it = EventTable().find(type);
  if (it == EventTable().end()) return;
  oxplatform::UserInfo userInfo;
  // An event without properties is still posted, with empty user info.
  if (properties) {
    // For type 1005 the ids are 1004 and 1000, which fill the keys StreamID and OXSessionID.
    for (std::int32_t id : it->second.parameterIds) AddParameterToUserInfo(userInfo, *properties, id);
  }
  oxplatform::NotificationCenter::DefaultCenter().PostNotification(it->second.name, nullptr, userInfo);
}

void OXMacEventHandler::AddParameterToUserInfo(oxplatform::UserInfo& userInfo,
                                               const oxshared::CEventProperties& properties,
                                               std::int32_t parameterId) {
  const std::string key = UserInfoKeyForParameter(parameterId);
  if (key.empty()) {
    if (!IsSilentlySkipped(parameterId))
      OXLogging::sharedInstance()->logErrorWithFormat("AddParameterToUserInfo unknown parameter %d",
                                                                static_cast<int>(parameterId));
    return;
  }
  // A listed parameter that the event lacks is no error; its key is simply absent, so receivers
  // must be ready for missing entries.
  if (!properties.HasValue(parameterId)) return;
  const std::shared_ptr<oxshared::IEventValue> value = properties.GetValue(parameterId);
  if (!value) return;
  using namespace oxshared;
  using oxplatform::Number;
  // A value has one kind, so at most one branch matches; a kind not named here adds no entry.
  if (auto v = As<CEventValueBool>(value)) {
    userInfo[key] = Number::WithBool(v->GetValue());
  } else if (auto v = As<CEventValueInt>(value)) {
    userInfo[key] = Number::WithInt(v->GetValue());
  } else if (auto v = As<CEventValueInt64>(value)) {
    userInfo[key] = Number::WithLongLong(v->GetValue());
  } else if (auto v = As<CEventValueFloat>(value)) {
    userInfo[key] = Number::WithFloat(v->GetValue());
  } else if (auto v = As<CEventValueString>(value)) {
    userInfo[key] = oxhelper::WString2Utf8(v->GetValue(), true);
  } else if (auto v = As<CEventValueByteArray>(value)) {
    // The view only refers to the event's bytes, so a Data object is built from the range for the
    // user info to keep.
    const std::string_view bytes = oxhelper::ByteArrayView(v->GetValue());
    userInfo[key] = oxplatform::Data(bytes.begin(), bytes.end());
  } else if (auto v = As<CEventValueUInt>(value)) {
    userInfo[key] = Number::WithUnsignedInt(v->GetValue());
  }
}

}  // namespace oxgui
