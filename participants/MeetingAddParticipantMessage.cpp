/*
 * Ties the participant record's parameters to their printers and hands that table to the
 * MeetingMessage base, which holds the command and does the printing. Both constructors pass the
 * same table, so a new message and one read from a command print alike.
 */
#include "participants/MeetingAddParticipantMessage.h"

namespace oxhelper {

namespace {

using AddMessageFieldKind = MeetingMessage::FieldKind;

// The seven header fields come first, so Type is at index 7 and SupportedStreamCompression at 16;
// ToString prints in this order. A new field needs its entry, the template argument and
// kFieldCount changed together. An argument larger than the number of entries would still compile
// and leave printers with a null name.
constexpr auto kAddParticipantFields = MeetingMessage::WithHeader<10>({{
    {L"Type", MeetingAddParticipantMessage::kParamType, AddMessageFieldKind::Int32},
    {L"Name", MeetingAddParticipantMessage::kParamName, AddMessageFieldKind::WideText},
    {L"Visible", MeetingAddParticipantMessage::kParamVisible, AddMessageFieldKind::Bool},
    {L"ShowMyDesktopStatus", MeetingAddParticipantMessage::kParamShowMyDesktopStatus, AddMessageFieldKind::TriState},
    {L"KnownStreamFeatures", MeetingAddParticipantMessage::kParamKnownStreamFeatures,
     AddMessageFieldKind::UInt64List},
    {L"CompatibilityFlags", MeetingAddParticipantMessage::kParamCompatibilityFlags, AddMessageFieldKind::UInt32},
    {L"AccountID", MeetingAddParticipantMessage::kParamAccountID, AddMessageFieldKind::UInt32},
    {L"AccountPictureURL", MeetingAddParticipantMessage::kParamAccountPictureURL, AddMessageFieldKind::Utf8Text},
    {L"Capabilities", MeetingAddParticipantMessage::kParamCapabilities, AddMessageFieldKind::UInt64},
    {L"SupportedStreamCompression", MeetingAddParticipantMessage::kParamSupportedStreamCompression,
     AddMessageFieldKind::UInt64},
}});
// Holds the header's constant to the table's real length, 7 + 10 = 17, at compile time.
static_assert(kAddParticipantFields.size() == MeetingAddParticipantMessage::kFieldCount);

}  // namespace

const std::array<MeetingAddParticipantMessage::FieldPrinter, MeetingAddParticipantMessage::kFieldCount>&
MeetingAddParticipantMessage::FieldPrinters() {
  return kAddParticipantFields;
}

MeetingAddParticipantMessage::MeetingAddParticipantMessage()
    : MeetingMessage(kCommandType, kAddParticipantFields) {}

MeetingAddParticipantMessage::MeetingAddParticipantMessage(const BCommand& command)
    : MeetingMessage(command, kAddParticipantFields) {}

}  // namespace oxhelper
