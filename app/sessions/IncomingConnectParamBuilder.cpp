/*
 * Copies the parameters of two network commands, picked by number, into a session's CConnectParam.
 * The announcement is handled in one pass; the change mode is split into a head and a tail that
 * set different fields, so the two can run apart. The parameter numbers belong to the command and
 * not to the field: the connection type is parameter 3 in the announcement but 2 in the change
 * mode.
 */
#include "app/sessions/IncomingConnectParamBuilder.h"

#include <string>

#include "core/runtime/GenericSessionIdentifier.h"
#include "network/session/CConnectParam.h"

namespace oxsessionmanagement {

namespace {

// These readers drop the found mark of the returned pair and keep the value alone, so a caller
// can't tell an absent parameter from one sent with the default value.
std::int32_t BuilderInt(const oxhelper::BCommand& command, std::uint8_t id) { return command.GetParamInt(id).second; }
std::uint32_t BuilderUInt(const oxhelper::BCommand& command, std::uint8_t id) { return command.GetParamUInt(id).second; }
bool BuilderFlag(const oxhelper::BCommand& command, std::uint8_t id) { return command.GetParamBool(id).second; }
std::wstring BuilderText(const oxhelper::BCommand& command, std::uint8_t id) { return command.GetParamString(id).second; }

constexpr std::int32_t kBuilderAnnouncementOrigin = 5;
constexpr std::int32_t kBuilderChangeModeOrigin = 1;

}  // namespace

void FillFromAnnouncement(oxshared::CConnectParam& param, const oxhelper::BCommand& command) {
  param.SetSessionID(BuilderInt(command, 252));
  param.SetOriginValue(kBuilderAnnouncementOrigin);
  param.SetConnectionType(BuilderInt(command, 3));
  param.SetPartnerName(BuilderText(command, 2));
  param.SetPartnerClientID(BuilderUInt(command, 1));
  param.SetNumberField(1, BuilderUInt(command, 5));
  param.SetNumberField(2, BuilderUInt(command, 6));
  param.SetNumberField(3, BuilderUInt(command, 16));
  param.SetDirectConnection(BuilderFlag(command, 7));
  // Read as signed and stored by bit pattern: -1 arrives in the field as 4294967295, and a reader
  // must cast back to get the sign.
  param.SetNumberField(4, static_cast<std::uint32_t>(BuilderInt(command, 8)));
  param.SetNumberField(5, static_cast<std::uint32_t>(BuilderInt(command, 12)));
  param.SetSessionIdentifier(oxhelper::MeetingIdentifier(BuilderText(command, 13)));
  param.SetFlag(1, BuilderFlag(command, 14));
  param.SetMeetingPasswordToken(BuilderText(command, 15));
  param.SetSecondSessionIdentifier(oxhelper::GenericSessionIdentifier(L's', std::wstring(), BuilderText(command, 19)));
  param.SetNumberField(6, static_cast<std::uint32_t>(BuilderInt(command, 20)));
  param.SetTextField(1, BuilderText(command, 21));
  param.SetNumberField(7, static_cast<std::uint32_t>(BuilderInt(command, 22)));
  // The found mark is tested here because 0 would otherwise overwrite a value the object already
  // holds.
  if (const auto [found, value] = command.GetParamUInt64(4); found != 0) param.SetValue64(value);
  param.SetFlag(2, BuilderFlag(command, 10));
}

void FillChangeModeHead(oxshared::CConnectParam& param, const oxhelper::BCommand& command, bool created) {
  param.SetSessionID(BuilderInt(command, 252));
  // An object that existed before keeps the origin it was given, for example 5 from an
  // announcement; only a newly made one is marked with 1.
  if (created) param.SetOriginValue(kBuilderChangeModeOrigin);
  param.SetConnectionType(BuilderInt(command, 2));
  param.SetPartnerClientID(BuilderUInt(command, 1));
  param.SetNumberField(1, BuilderUInt(command, 6));
  param.SetNumberField(2, BuilderUInt(command, 7));
  param.SetNumberField(3, BuilderUInt(command, 18));
  param.SetDirectConnection(BuilderFlag(command, 8));
}

// Doesn't set the partner name, number fields 5 to 7 or the second session identifier, and neither
// does the head, so an object that already has them keeps them.
void FillChangeModeTail(oxshared::CConnectParam& param, const oxhelper::BCommand& command) {
  param.SetNumberField(4, static_cast<std::uint32_t>(BuilderInt(command, 9)));
  param.SetSessionIdentifier(oxhelper::MeetingIdentifier(BuilderText(command, 16)));
  param.SetFlag(1, BuilderFlag(command, 14));
  param.SetMeetingPasswordToken(BuilderText(command, 17));
  param.SetNumberField(8, static_cast<std::uint32_t>(BuilderInt(command, 22)));
  param.SetReportedConnectionKind(BuilderInt(command, 25));
  param.SetFlag(2, BuilderFlag(command, 13));
  param.SetTextField(2, BuilderText(command, 11));
  param.SetTextField(3, BuilderText(command, 12));
  // The source is a number in the parameters but a flag in the command: set gives 1, clear or
  // absent gives 0.
  param.SetSessionSource(BuilderFlag(command, 21) ? 1 : 0);
}

}  // namespace oxsessionmanagement
