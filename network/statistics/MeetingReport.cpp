/*
 * Turns a meeting's participant history into byte records and passes them, with the meeting's peak
 * figures, to the connection counters. The session supplies the meeting number and the action
 * identifier, the control supplies the history. The history is read after the control has updated
 * its statistics, and that order has to stay.
 */
#include "network/statistics/MeetingReport.h"

#include <string>

#include "core/runtime/StringConversion.h"
#include "meetings/CMeetingControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/statistics/CStatistics.h"

namespace oxnetwork {
namespace {

// The detour through an unsigned word keeps the shifts free of sign extension: -2 is appended as
// FE FF FF FF.
void AppendWord(std::vector<std::uint8_t>& bytes, std::int32_t value) {
  const auto word = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
}

}  // namespace

std::vector<std::uint8_t> SerializeParticipantStatistics(const oxasiolib::MeetingHistoryRecord& record) {
  std::vector<std::uint8_t> bytes;
  AppendWord(bytes, record.identifier.GetSessionNumber());
  AppendWord(bytes, record.identifier.GetClientNumber());
  AppendWord(bytes, record.roles);
  // Converted before the length is written, because the prefix counts the converted bytes and not
  // the characters of the wide text.
  const std::string text = oxhelper::WStringToUtf16LEBytes(record.connectionText, false);
  AppendWord(bytes, static_cast<std::int32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  AppendWord(bytes, record.joined);
  AppendWord(bytes, record.left);
  bytes.push_back(record.removedByControl ? 1 : 0);
  return bytes;
}

bool ReportMeetingOfSession(const OXSessionInformation& session, oxasiolib::CMeetingControl& control,
                            CStatistics& statistics) {
  const std::int32_t number = session.meetingIdentifier.GetNumber();
  // Tested before the control is touched, so a refused report leaves the participants' statistics
  // as they were.
  if (number == 0 || session.actionId == 0 || control.GetControlState() != 0) return false;
  control.UpdateAllParticipantStatistics(true);
  std::vector<std::vector<std::uint8_t>> records;
  for (const oxasiolib::MeetingHistoryRecord& record : control.GetParticipantHistory()) {
    records.push_back(SerializeParticipantStatistics(record));
  }
  statistics.ReportMeeting(number, session.actionId, static_cast<std::int32_t>(control.GetPeakParticipantCount()),
                           control.GetSecondsToPeak(), records, static_cast<std::int32_t>(control.GetInstanceNumber()));
  return true;
}

}  // namespace oxnetwork
