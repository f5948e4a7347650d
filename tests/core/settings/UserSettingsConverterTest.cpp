/*
 * Checks how named policy values turn into lists of settings records. Each test passes a name, a
 * typed value and an enforce flag to Convert through the fixture's Run, and Describe flattens the
 * records to text so that whole lists can be compared in order. Some policies map one to one,
 * others carry JSON text that expands into several records. The expected lists fix what happens to
 * missing fields, values out of range, unknown types and text that cannot be parsed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/UserSettingsConverter.h"
#include "support/LogCapture.h"

namespace oxtest::user_settings_converter_test {

namespace {

using oxhelper::SettingsConversionEntries;
using oxshared::UserSettingsConverter;

// key=value texts of the records, values printed by kind, and the flag.
std::vector<std::wstring> Describe(const SettingsConversionEntries& entries) {
  std::vector<std::wstring> out;
  for (const auto& e : entries) {
    // Strings are quoted so that a text '1' cannot pass for the number 1. Any other kind prints as
    // a question mark and its variant index, so an unexpected type fails the comparison visibly.
    std::wstring v;
    if (auto i = std::get_if<std::int32_t>(&e.value)) v = std::to_wstring(*i);
    else if (auto b = std::get_if<bool>(&e.value)) v = *b ? L"true" : L"false";
    else if (auto s = std::get_if<std::wstring>(&e.value)) v = L"'" + *s + L"'";
    else v = L"?" + std::to_wstring(e.value.index());
    // A trailing exclamation mark shows that the record carries the enforce flag.
    out.push_back(e.propertyName + L"=" + v + (e.enforce ? L"!" : L""));
  }
  return out;
}

class UserSettingsConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  // The enforce flag defaults to false, so a test that leaves it out also checks that no record
  // comes back enforced.
  std::vector<std::wstring> Run(const std::wstring& name, const SettingsValue& value, bool enforce = false) {
    return Describe(converter.Convert(name, value, enforce));
  }
  UserSettingsConverter converter;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(UserSettingsConverterTest, MappedNamesKeepTheirValueAndFlagUnknownNamesGiveNothing) {
  EXPECT_THAT(Run(L"ClipboardSync", std::int32_t{1}, true), ElementsAre(L"ClipboardSync=1!"));
  // The policy name and the setting name may differ, and the setting may sit under a group prefix,
  // as in the next case.
  EXPECT_THAT(Run(L"RemoteControlUseTabs", false), ElementsAre(L"ClientTabs=false"));
  EXPECT_THAT(Run(L"MeetingShareSound", true), ElementsAre(L"MultiMedia\\RemoteAudioSendEnabled=true"));
  EXPECT_THAT(Run(L"NoSuchPolicy", std::int32_t{1}), IsEmpty());
  // Names are matched with their case: the lower-case form of a mapped name counts as unknown.
  EXPECT_THAT(Run(L"clipboardsync", std::int32_t{1}), IsEmpty());
  EXPECT_THAT(Run(L"StaySignedIn", true), IsEmpty());
}

TEST_F(UserSettingsConverterTest, QualityEmitsSevenRecordsWithDefaultsForWhatTheTextLacks) {
  // Empty text is not refused here: it yields the full list of seven records with their defaults.
  // The records come in a fixed order, which later checks by index depend on.
  EXPECT_THAT(Run(L"RemoteControlQuality", std::wstring()),
              ElementsAre(L"Remote_QualityMode=0", L"Remote_Colors=8", L"Remote_Compression=80",
                          L"Remote_UseVideoCodec=true", L"Remote_UseHooks=true", L"Remote_UseAeroGlass=false",
                          L"Remote_DisableGuiAnimations=false"));
  // 101 is out of range; 0 is not a JSON boolean; 2.0 is not an integer.
  EXPECT_THAT(Run(L"RemoteControlQuality",
                  std::wstring(L"{\"Colors\": 2, \"TrueColorQuality\": 101, \"UseHooks\": 0, \"Mode\": 2.0}")),
              ElementsAre(L"Remote_QualityMode=0", L"Remote_Colors=16", L"Remote_Compression=80",
                          L"Remote_UseVideoCodec=true", L"Remote_UseHooks=true", L"Remote_UseAeroGlass=false",
                          L"Remote_DisableGuiAnimations=false"));
  // The meeting policy uses the same fields under the Pres_ prefix, and a comment line ahead of
  // the JSON is accepted. TrueColorQuality 0 is in range and stays 0 instead of becoming the
  // default 80. Colors 3 becomes 32, as 2 became 16 above. UseHooks is missing from the text and
  // takes its default, true, and the enforce flag reaches each of the seven records.
  EXPECT_THAT(Run(L"MeetingQuality",
                  std::wstring(L"// managed\n{\"Mode\": 4, \"Colors\": 3, \"TrueColorQuality\": 0, \"UseAero\": true,"
                               L" \"DisableGUIAnimations\": true, \"UseVideoCodec\": false}"),
                  true),
              ElementsAre(L"Pres_QualityMode=4!", L"Pres_Colors=32!", L"Pres_Compression=0!",
                          L"Pres_UseVideoCodec=false!", L"Pres_UseHooks=true!", L"Pres_UseAeroGlass=true!",
                          L"Pres_DisableGuiAnimations=true!"));
}

TEST_F(UserSettingsConverterTest, OutgoingAccessControls) {
  // A type other than custom gives two records, the type itself and the flag that allows outgoing
  // connections.
  EXPECT_THAT(Run(L"AccessControlOutgoing", std::wstring(L"{\"AccessType\": 2}")),
              ElementsAre(L"AccessControl\\AC_Client_AccessControlType=2",
                          L"AccessControl\\AC_AllowOutgoingConnections=true"));
  // An unknown type number is not passed on: 7 becomes 10, and outgoing connections are turned
  // off.
  EXPECT_THAT(Run(L"AccessControlOutgoing", std::wstring(L"{\"AccessType\": 7}")),
              ElementsAre(L"AccessControl\\AC_Client_AccessControlType=10",
                          L"AccessControl\\AC_AllowOutgoingConnections=false"));
  EXPECT_THAT(Run(L"AccessControlOutgoing", std::wstring(L"{\"AccessType\": 3}")),
              ::testing::Contains(L"AccessControl\\AC_AllowOutgoingConnections=true"));
  // Without a readable type there is no type record at all, just the flag, and it stays true.
  EXPECT_THAT(Run(L"AccessControlOutgoing", std::wstring(L"not json")),
              ElementsAre(L"AccessControl\\AC_AllowOutgoingConnections=true"));

  // Type 3 is the custom type and adds one record for each individual right. The same type without
  // the four fields left the flag true above; with them it comes out false. DisableRemoteInput 3
  // gives DisableRemoteInputAtStart=true, while the DisableRemoteImput record stays 0. Rights the
  // text does not name are written as 0.
  const auto custom = Run(L"AccessControlOutgoing",
                          std::wstring(L"{\"AccessType\": 3, \"AllowTransferFiles\": 2, \"AllowViewDesktop\": 2,"
                                       L" \"AllowVPNConnections\": 2, \"DisableRemoteInput\": 3}"));
  EXPECT_THAT(custom, ElementsAre(L"AccessControl\\AC_Client_AccessControlType=3",
                                  L"AccessControl\\AC_Client_Custom_FileTransferAccess=2",
                                  L"AccessControl\\AC_Client_Custom_RemoteControlAccess=0",
                                  L"AccessControl\\AC_Client_Custom_DisableRemoteImput=0",
                                  L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart=true",
                                  L"AccessControl\\AC_Client_Custom_ControlRemoteOX=0",
                                  L"AccessControl\\AC_Client_Custom_AllowVPN=2",
                                  L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop=2",
                                  L"AccessControl\\AC_Client_Custom_ShareMyFiles=0",
                                  L"AccessControl\\AC_Client_Custom_ShareFilesWithMe=0",
                                  L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters=0",
                                  L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters=0",
                                  L"AccessControl\\AC_AllowOutgoingConnections=false"));
}

TEST_F(UserSettingsConverterTest, MeetingAccessControlsAndInteractionDefaults) {
  // A preset type fills in the rights itself, so the text needs no fields for them: type 1 sets
  // hosting and joining to 0 and the other five to 1.
  EXPECT_THAT(Run(L"AccessControlMeetings", std::wstring(L"{\"AccessType\": 1}")),
              ElementsAre(L"AccessControl\\Meeting_AC_AccessControlType=1",
                          L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess=0",
                          L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess=0",
                          L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess=1",
                          L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess=1",
                          L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess=1",
                          L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess=1",
                          L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess=1"));
  // Type 2 takes the rights from the text. JoinMeeting 1 is passed on as 1, while RecordMeeting 2
  // ends up as 0.
  const auto custom = Run(L"AccessControlMeetings",
                          std::wstring(L"{\"AccessType\": 2, \"JoinMeeting\": 1, \"RecordMeeting\": 2}"));
  // The size is asserted first because the indexed checks below would otherwise read past the end
  // of a shorter list.
  ASSERT_EQ(custom.size(), 8u);
  EXPECT_EQ(custom[0], L"AccessControl\\Meeting_AC_AccessControlType=2");
  EXPECT_EQ(custom[2], L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess=1");
  EXPECT_EQ(custom[5], L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess=0");
  // An unknown type still gives records, here with hosting set to 1; it is a missing type that
  // gives none.
  EXPECT_EQ(Run(L"AccessControlMeetings", std::wstring(L"{\"AccessType\": 9}"))[1],
            L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess=1");
  EXPECT_THAT(Run(L"AccessControlMeetings", std::wstring(L"{}")), IsEmpty());

  // Chat 0 is kept, Video 5 is out of range and becomes 1, and rights that are not named become 1
  // as well. FileTransfer 0 has no effect on the ShareFilesAccess record, which stays 1.
  EXPECT_THAT(Run(L"MeetingParticipantInteraction",
                  std::wstring(L"{\"AccessType\": 2, \"Chat\": 0, \"FileTransfer\": 0, \"Video\": 5}")),
              ElementsAre(L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType=2",
                          L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess=0",
                          L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess=1",
                          L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess=1",
                          L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess=1",
                          L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess=1",
                          L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess=1",
                          L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess=1"));
  // An unknown type falls back to 1, and since that is not the custom type no individual rights
  // follow.
  EXPECT_THAT(Run(L"MeetingParticipantInteraction", std::wstring(L"{\"AccessType\": 5}")),
              ElementsAre(L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType=1"));
  // Without AccessType the rights are ignored, so a lone Chat field gives nothing.
  EXPECT_THAT(Run(L"MeetingParticipantInteraction", std::wstring(L"{\"Chat\": 1}")), IsEmpty());
}

TEST_F(UserSettingsConverterTest, ConferenceCallInvitationsAndPasswordAfterSession) {
  // A custom text that is missing is written as an empty one, so the text record accompanies each
  // recognised type.
  EXPECT_THAT(Run(L"ConferenceCall", std::wstring(L"{\"type\": \"Custom\"}")),
              ElementsAre(L"ConferenceSelection=2", L"CustomConferenceText=''"));
  EXPECT_THAT(Run(L"ConferenceCall", std::wstring(L"{\"type\": \"Custom\", \"custom_data\": \"Dial \u00e9\"}")),
              ElementsAre(L"ConferenceSelection=2", L"CustomConferenceText='Dial \u00e9'"));
  // For type None the supplied text is discarded and an empty one is written in its place.
  EXPECT_THAT(Run(L"ConferenceCall", std::wstring(L"{\"type\": \"None\", \"custom_data\": \"x\"}")),
              ElementsAre(L"ConferenceSelection=0", L"CustomConferenceText=''"));
  EXPECT_THAT(Run(L"ConferenceCall", std::wstring(L"{\"type\": \"other\"}")), IsEmpty());

  EXPECT_THAT(Run(L"MeetingInvitation", std::wstring(L"{\"Subject\": \"S\", \"Message\": \"M\"}")),
              ElementsAre(L"CustomInvitationSubjectP='S'", L"CustomInvitationTextP='M'"));
  // Each invitation field stands alone: the Subject of the wrong kind loses its record, but the
  // Message is still converted. Remote control uses the setting names without the final P.
  EXPECT_THAT(Run(L"RemoteControlInvitation", std::wstring(L"{\"Message\": \"M\", \"Subject\": 3}")),
              ElementsAre(L"CustomInvitationText='M'"));

  // The row index is the policy value. For example, choice 1 sets ChangeDynamicPassword, choice 2
  // alone clears PasswordOnSessionEnd, and choice 3 sets DeactivatedDynamicPassword.
  const std::vector<std::vector<std::wstring>> expected = {
      {L"MsgBoxDontShow\\PasswordOnSessionEnd=true", L"ChangeDynamicPassword=false",
       L"DeactivatedDynamicPassword=false"},
      {L"MsgBoxDontShow\\PasswordOnSessionEnd=true", L"ChangeDynamicPassword=true",
       L"DeactivatedDynamicPassword=false"},
      {L"MsgBoxDontShow\\PasswordOnSessionEnd=false", L"ChangeDynamicPassword=false",
       L"DeactivatedDynamicPassword=false"},
      {L"MsgBoxDontShow\\PasswordOnSessionEnd=true", L"ChangeDynamicPassword=false",
       L"DeactivatedDynamicPassword=true"}};
  for (std::int32_t choice = 0; choice < 4; ++choice)
    EXPECT_EQ(Run(L"RandomPasswordAfterSession", choice), expected[choice]) << choice;
  // The values just outside 0 to 3 give no records, so a number out of range leaves all three
  // settings as they are.
  EXPECT_THAT(Run(L"RandomPasswordAfterSession", std::int32_t{4}), IsEmpty());
  EXPECT_THAT(Run(L"RandomPasswordAfterSession", std::int32_t{-1}), IsEmpty());
}

// Policy values come from outside: a value of the wrong kind and JSON of any
// shape must neither throw nor convert into anything unexpected.
TEST_F(UserSettingsConverterTest, WrongKindsAndOddJsonAreRefusedQuietly) {
  oxtest::LogCapture log;
  // The text "1" is not read as the number 1; the policy is refused and the refusal is logged.
  EXPECT_NO_THROW(EXPECT_THAT(Run(L"RandomPasswordAfterSession", std::wstring(L"1")), IsEmpty()));
  EXPECT_TRUE(log.Contains(L"RandomPasswordAfterSession", 300));
  // These policies expect text. An integer gives no records, even for the quality policies, which
  // would give seven defaults for an empty text.
  for (const wchar_t* name : {L"RemoteControlQuality", L"MeetingQuality", L"MeetingParticipantInteraction",
                              L"ConferenceCall", L"AccessControlOutgoing", L"AccessControlMeetings",
                              L"RemoteControlInvitation", L"MeetingInvitation"}) {
    EXPECT_NO_THROW(EXPECT_THAT(Run(name, std::int32_t{1}), IsEmpty())) << name;
  }
  // Top levels without members, and nesting past the reader's limit.
  const std::wstring deep = std::wstring(5000, L'[') + std::wstring(5000, L']');
  // Each text is either valid JSON whose top level is not an object, or nested 5000 deep, so none
  // offers a member to look up.
  for (const std::wstring& text : {std::wstring(L"[1,2]"), std::wstring(L"42"), std::wstring(L"\"AccessType\""),
                                   std::wstring(L"null"), deep}) {
    // The outcome follows each policy's own rule for missing fields: most give nothing, quality
    // gives its seven defaults, and outgoing access gives the allow flag alone.
    EXPECT_NO_THROW({
      EXPECT_THAT(Run(L"AccessControlMeetings", text), IsEmpty());
      EXPECT_THAT(Run(L"ConferenceCall", text), IsEmpty());
      EXPECT_THAT(Run(L"MeetingInvitation", text), IsEmpty());
      EXPECT_THAT(Run(L"MeetingParticipantInteraction", text), IsEmpty());
      EXPECT_EQ(Run(L"RemoteControlQuality", text).size(), 7u);
      EXPECT_THAT(Run(L"AccessControlOutgoing", text),
                  ElementsAre(L"AccessControl\\AC_AllowOutgoingConnections=true"));
    });
  }
  // A broken text keeps what was read before the error.
  EXPECT_EQ(Run(L"RemoteControlQuality", std::wstring(L"{\"Colors\": 0, \"Mode\": "))[1], L"Remote_Colors=4");
}

}  // namespace

}  // namespace oxtest::user_settings_converter_test
