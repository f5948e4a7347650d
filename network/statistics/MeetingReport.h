#pragma once
// The meeting report of a session whose pseudo router hosted a meeting: when
// the session's members stop, the connection counters send the master the
// meeting's largest participant count, the time it was reached and one
// record per participant.
//
// A participant record's bytes: the participant identifier (session number,
// then client number), the roles, the connection text as its byte length
// and its UTF-16LE units, the seconds of the join and of the leave, and the
// removal flag (one byte); numbers as 4-byte little-endian values.

#include <cstdint>
#include <vector>

namespace oxasiolib {
class CMeetingControl;
struct MeetingHistoryRecord;
}  // namespace oxasiolib

namespace oxnetwork {

class CStatistics;
class OXSessionInformation;

std::vector<std::uint8_t> SerializeParticipantStatistics(const oxasiolib::MeetingHistoryRecord& record);

// Sends the report when the session has an identifier number and an action
// identifier and the meeting control's state word is 0, after the control
// has closed every participant's statistics. True when it was sent.
bool ReportMeetingOfSession(const OXSessionInformation& session, oxasiolib::CMeetingControl& control,
                            CStatistics& statistics);

}  // namespace oxnetwork
