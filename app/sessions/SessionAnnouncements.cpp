/*
 * Builds the property maps of the three session announcements and fires them on the process-wide
 * hub. Each public function fills a map of its own and passes it to AnnouncementFire, so no state
 * is shared between calls. The property keys and the value types form the contract with the
 * event's handlers, so a change here has to be matched there.
 */
#include "app/sessions/SessionAnnouncements.h"

#include <memory>

#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"

namespace oxsessionmanagement {

namespace {

void AnnouncementFire(oxshared::eEventType type, const std::shared_ptr<oxshared::CEventProperties>& properties) {
  // Without a hub the announcement is dropped silently; callers get no sign of it.
  if (const std::shared_ptr<oxshared::CEventHub> hub = oxshared::CEventHub::GetInstance()) {
    hub->FireEvent(type, properties);
  }
}

}  // namespace

void FireSessionStartEvent(std::int32_t sessionId, std::int32_t connectionType, std::int32_t startKind) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, sessionId);
  properties->SetInt(oxshared::EventParam::SessionMode, connectionType);
  // The SessionType key carries the start kind here, while the connection type goes under
  // SessionMode. SessionEvents passes 1 or 3 as start kind.
  properties->SetInt(oxshared::EventParam::SessionType, startKind);
  AnnouncementFire(oxshared::EventSessionStarted, properties);
}

void FireSessionEndEvent(std::int32_t sessionId, std::int32_t connectionType, std::int32_t endReason,
                         std::uint32_t endpointKind, const std::wstring& first, const std::wstring& second) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, sessionId);
  properties->SetInt(oxshared::EventParam::SessionMode, connectionType);
  properties->SetInt(oxshared::EventParam::SessionEndReason, endReason);
  properties->SetUInt(oxshared::EventParam::SessionEndpointType, endpointKind);
  // The meaning of the two texts is up to the caller: a running incoming session passes the
  // partner's display name and the type name, SessionEvents the partner's name and an empty text.
  properties->SetString(oxshared::EventParam::SessionEndText1, first);
  properties->SetString(oxshared::EventParam::SessionEndText2, second);
  AnnouncementFire(oxshared::EventSessionEnded, properties);
}

void FireMeetingStartEvent(std::int32_t sessionId, std::int32_t meetingNumber, const std::wstring& meetingPassword) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, sessionId);
  properties->SetInt(oxshared::EventParam::MeetingId, meetingNumber);
  properties->SetString(oxshared::EventParam::MeetingPassword, meetingPassword);
  AnnouncementFire(oxshared::EventMeetingStartedInSession, properties);
}

}  // namespace oxsessionmanagement
