#pragma once
// The session announcements on the process-wide event hub: a session has
// started (1014), has ended (1015), or a meeting has started in a session
// (1023). Each builds a property map, fills it and fires it synchronously on
// the calling thread.

#include <cstdint>
#include <string>

namespace oxsessionmanagement {

// Event 1014: 1000 session ID, 1013 connection type, 1014 start kind (int32).
void FireSessionStartEvent(std::int32_t sessionId, std::int32_t connectionType, std::int32_t startKind);

// Event 1015: 1000, 1013 and 1015 end reason (int32), 1039 endpoint kind
// (unsigned), 1046 and 1047 the two texts (wide).
void FireSessionEndEvent(std::int32_t sessionId, std::int32_t connectionType, std::int32_t endReason,
                         std::uint32_t endpointKind, const std::wstring& first, const std::wstring& second);

// Event 1023: 1000, 1021 meeting number (int32), 1022 meeting password (wide).
void FireMeetingStartEvent(std::int32_t sessionId, std::int32_t meetingNumber, const std::wstring& meetingPassword);

}  // namespace oxsessionmanagement
