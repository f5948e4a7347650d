/*
 * Gives typed access to the participant data in a change message. Each accessor works directly on
 * the underlying command, so nothing is cached, and an absent value stays distinct from an empty
 * one. One field table serves both constructors and FieldPrinters.
 */
#include "meetings/MeetingChangeParticipantMessage.h"

namespace oxhelper {

namespace {

// The 3 has to agree with kFieldCount, the header fields plus 3: FieldPrinters returns this array
// by reference, and another size would be another type.
constexpr auto kChangeParticipantFields = MeetingMessage::WithHeader<3>({{
    {L"Name", MeetingChangeParticipantMessage::kParamName, MeetingMessage::FieldKind::WideText},
    {L"AccountID", MeetingChangeParticipantMessage::kParamAccountID, MeetingMessage::FieldKind::UInt32},
    {L"AccountPictureURL", MeetingChangeParticipantMessage::kParamAccountPictureURL,
     MeetingMessage::FieldKind::Utf8Text},
}});

}  // namespace

const std::array<MeetingMessage::FieldPrinter, MeetingChangeParticipantMessage::kFieldCount>&
MeetingChangeParticipantMessage::FieldPrinters() {
  return kChangeParticipantFields;
}

MeetingChangeParticipantMessage::MeetingChangeParticipantMessage()
    : MeetingMessage(kCommandType, kChangeParticipantFields) {}

MeetingChangeParticipantMessage::MeetingChangeParticipantMessage(const BCommand& command)
    : MeetingMessage(command, kChangeParticipantFields) {}

// Presence is tested on its own, so a name that is present but empty is returned as an empty text
// and not as none.
std::optional<std::wstring> MeetingChangeParticipantMessage::GetName() const {
  if (!GetCommand().HasParam(kParamName)) return std::nullopt;
  return GetCommand().GetParamString(kParamName).second;
}

void MeetingChangeParticipantMessage::SetName(std::wstring_view name) { GetCommand().AddParamString(kParamName, name); }

std::optional<std::uint32_t> MeetingChangeParticipantMessage::GetAccountID() const {
  const auto [found, value] = GetCommand().GetParamUInt(kParamAccountID);
  // A found value of 0 means no usable number, which keeps a stored account id of 0 apart from a
  // missing one.
  if (found == 0) return std::nullopt;
  return value;
}

void MeetingChangeParticipantMessage::SetAccountID(std::uint32_t accountId) {
  GetCommand().AddParamUInt(kParamAccountID, accountId);
}

std::optional<std::string> MeetingChangeParticipantMessage::GetAccountPictureURL() const {
  if (!GetCommand().HasParam(kParamAccountPictureURL)) return std::nullopt;
  return GetCommand().GetParamStringA(kParamAccountPictureURL).second;
}

// Uses the OrEmpty form so that an empty address is still written; the getter then returns an
// empty text, which tells a cleared picture from one the message does not mention.
void MeetingChangeParticipantMessage::SetAccountPictureURL(std::string_view url) {
  GetCommand().AddParamStringAOrEmpty(kParamAccountPictureURL, url);
}

}  // namespace oxhelper
