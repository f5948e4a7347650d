/*
 * Checks five meeting messages that change roles, rights, settings and participant data: the bytes
 * they write, what they read back and how they print. Expected bytes come from the peer kit or are
 * written out as hex, so a mistake made alike in writing and reading is still noticed. Malformed
 * input is treated differently by kind: rights sequences throw when read, while unreadable
 * settings become the empty record. Typed fields of the wrong width read as absent, null or false,
 * depending on the field.
 */
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/RightsAlterations.h"
#include "participants/RightsMap.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::meeting_messages_test {

namespace {

using oxhelper::BCommand;
using oxhelper::CMeetingSettings;
using oxhelper::CustomRightsAlterations;
using oxhelper::DefaultRightsAlterations;
using oxhelper::ParticipantIdentifier;
using oxhelper::ParticipantPermission;
using oxhelper::RightsMap;
using peers::WireBCommand;
using peers::WireBytes;
using peers::WireHex;

// Lets the tables name permissions by number, which is what decides their place in the packed
// bytes.
ParticipantPermission P(std::int32_t p) { return static_cast<ParticipantPermission>(p); }

// A null value and one of length 0 both give an empty string, so the text alone does not show that
// a parameter is present. Tests that care ask HasParam as well.
std::string ParamHex(const BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (!value.second) return "";
  return WireHex(std::vector<std::uint8_t>(value.second.get(), value.second.get() + value.first));
}

void SetParamHex(BCommand& command, std::uint8_t id, const std::string& hex) {
  const std::vector<std::uint8_t> bytes = WireBytes(hex);
  // The data pointer of an empty vector may be null, so a present parameter of length 0 is added
  // by its own call.
  if (bytes.empty()) {
    command.AddEmptyParam(id);
  } else {
    command.AddParam(id, bytes.data(), bytes.size());
  }
}

// One element of a rights sequence as the peer kit writes it: its length, then
// a command of type 1 without class, 1 = the key bytes, 2 = the rights bytes
// (no parameter 2 when `rights` is none).
std::vector<std::uint8_t> WireAlteration(const std::vector<std::uint8_t>& key,
                                         const std::optional<std::vector<std::uint8_t>>& rights) {
  WireBCommand element;
  element.type = 1;
  element.params[1] = key;
  if (rights) element.params[2] = *rights;
  const std::vector<std::uint8_t> form = element.Serialize();
  std::vector<std::uint8_t> out;
  // The length counts the serialized command without these four bytes. Role 1 with one rights byte
  // gives 2 bytes for type and count, 5 + 4 for the key and 5 + 1 for the rights, 17 in all, so
  // the element starts with 11 00 00 00.
  const auto size = static_cast<std::uint32_t>(form.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  out.insert(out.end(), form.begin(), form.end());
  return out;
}

// Four bytes, lowest first: role 4 becomes 04 00 00 00. The value is made unsigned before the
// shift, so a negative role gives its plain bit pattern.
std::vector<std::uint8_t> RoleKey(std::int32_t role) {
  std::vector<std::uint8_t> key;
  for (int i = 0; i < 4; ++i) key.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(role) >> (8 * i)));
  return key;
}

// Elements of a sequence follow each other directly, with no separator and no count in front.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(MeetingMessagesTest, NewMessagesAreEmptyCommandsOfClassSixAndReadOnesCopies) {
  struct Case {
    const char* kind;
    // Both commands are held by value because GetCommand is called on temporaries, which are gone
    // by the time the loop runs.
    BCommand fresh;
    BCommand read;
    std::uint8_t type;
  };
  BCommand received(99);  // any type: a message read from a command does not check it
  received.AddParamInt(4, 8);
  const Case cases[] = {
      {"role", oxhelper::MeetingChangeRoleMessage().GetCommand(),
       oxhelper::MeetingChangeRoleMessage(received).GetCommand(), 8},
      {"default rights", oxhelper::MeetingSetDefaultRightsMessage().GetCommand(),
       oxhelper::MeetingSetDefaultRightsMessage(received).GetCommand(), 21},
      {"custom rights", oxhelper::MeetingSetCustomRightsMessage().GetCommand(),
       oxhelper::MeetingSetCustomRightsMessage(received).GetCommand(), 22},
      {"settings", oxhelper::MeetingSetSettingsMessage().GetCommand(),
       oxhelper::MeetingSetSettingsMessage(received).GetCommand(), 23},
      {"participant", oxhelper::MeetingChangeParticipantMessage().GetCommand(),
       oxhelper::MeetingChangeParticipantMessage(received).GetCommand(), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.fresh.GetCommandType(), c.type);
    EXPECT_EQ(c.fresh.GetCommandClass(), 6);
    EXPECT_EQ(c.fresh.GetParams().size(), 1u);  // the class only
    // The message read from a command equals it completely, type 99 included; the type in the
    // table applies to new messages only.
    EXPECT_EQ(c.read, received);
  }
}

TEST(MeetingMessagesTest, RightsMapsPackTwoBitsAPermissionAndAnEmptyMapIsAnEmptyParameter) {
  struct Case {
    RightsMap rights;
    const char* hex;
  };
  // Permission p lies in byte p / 4, with the lowest p in the highest two bits. In the first row 0
  // = 1 gives 01 00 00 00, which is 40, and 5 = 2 lands in the second pair of byte 1 as 00 10 00
  // 00, which is 20. The highest permission decides the length, so 13 needs four bytes.
  const Case cases[] = {
      {{{P(0), 1}, {P(5), 2}}, "40 20"},
      {{{P(7), 3}}, "00 03"},
      {{{P(13), 2}, {P(1), 1}}, "10 00 00 20"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    BCommand command(1);
    oxhelper::SetParamRights(command, 2, c.rights);
    // Checked first because the empty map and a missing parameter would both show as an empty
    // string below.
    ASSERT_TRUE(command.HasParam(2));
    EXPECT_EQ(ParamHex(command, 2), c.hex);
    EXPECT_EQ(oxhelper::GetParamRights(command, 2), c.rights);
  }
  // A missing parameter reads as an empty map too, so the reader cannot tell it from an empty one.
  EXPECT_TRUE(oxhelper::GetParamRights(BCommand(1), 2).empty());
}

TEST(MeetingMessagesTest, AlterationsTravelAsOneCommandPerKeyInKeyOrder) {
  oxhelper::MeetingSetDefaultRightsMessage byRole;
  // Given in the order 4, 1, 2 so that the sorted output cannot come from the order of input.
  byRole.SetAlterations({{4, {{P(5), 2}}}, {1, {{P(0), 1}}}, {2, {}}});
  // The peer kit reads three elements, role 1, 2, 4, each a type-1 command
  // without class; role 2's empty map is a present, empty parameter 2.
  const std::vector<std::uint8_t> expected = Concat({WireAlteration(RoleKey(1), WireBytes("40")),
                                                     WireAlteration(RoleKey(2), std::vector<std::uint8_t>()),
                                                     WireAlteration(RoleKey(4), WireBytes("00 20"))});
  EXPECT_EQ(ParamHex(byRole.GetCommand(), 100), WireHex(expected));
  EXPECT_EQ(byRole.GetAlterations(), (DefaultRightsAlterations{{1, {{P(0), 1}}}, {2, {}}, {4, {{P(5), 2}}}}));

  // Participants order by client number, then session number.
  const ParticipantIdentifier a(9, 100000001);
  // The higher client number has the lower session number, so sorting by session first would put b
  // ahead of a and fail the comparison.
  const ParticipantIdentifier b(2, 100000002);
  oxhelper::MeetingSetCustomRightsMessage byParticipant;
  byParticipant.SetAlterations({{b, {{P(13), 2}}}, {a, {{P(1), 1}}}});
  // A participant key has eight bytes, the session number and then the client number, each lowest
  // byte first: 100000001 is 05F5E101 in hex and is written 01 E1 F5 05.
  const std::vector<std::uint8_t> expectedCustom =
      Concat({WireAlteration(WireBytes("09 00 00 00 01 E1 F5 05"), WireBytes("10")),
              WireAlteration(WireBytes("02 00 00 00 02 E1 F5 05"), WireBytes("00 00 00 20"))});
  EXPECT_EQ(ParamHex(byParticipant.GetCommand(), 100), WireHex(expectedCustom));
  EXPECT_EQ(byParticipant.GetAlterations(), (CustomRightsAlterations{{a, {{P(1), 1}}}, {b, {{P(13), 2}}}}));

  // No keys: a parameter of length 0, read back as no keys.
  oxhelper::MeetingSetCustomRightsMessage none;
  none.SetAlterations({});
  ASSERT_TRUE(none.GetCommand().HasParam(100));
  EXPECT_EQ(none.GetCommand().GetParam(100).first, 0u);
  EXPECT_TRUE(none.GetAlterations().empty());
}

TEST(MeetingMessagesTest, AlterationsAreReadByTheSequenceRules) {
  struct Case {
    const char* name;
    // An empty vector is different from none: it stands for a parameter that is present with
    // length 0.
    std::optional<std::vector<std::uint8_t>> param;  // none: no parameter 100
    DefaultRightsAlterations expected;
    const char* error;  // the CException text, or null
  };
  // A valid element, used alone as the base for the repeated key and for the sequence that breaks
  // off after it.
  const std::vector<std::uint8_t> one = WireAlteration(RoleKey(1), WireBytes("40"));
  // A sequence is read as a four-byte length and then that many bytes, until nothing is left. "01
  // 02 03" is too short for a length. "01 00 00 00 01" has a good length, but its single byte is a
  // command type with no parameter count after it. An error in a later element fails the whole
  // read, even when the first element was valid.
  const Case cases[] = {
      {"absent", std::nullopt, {}, nullptr},
      {"zero length", std::vector<std::uint8_t>(), {}, nullptr},
      {"first of a key counts", Concat({one, WireAlteration(RoleKey(1), WireBytes("80"))}), {{1, {{P(0), 1}}}},
       nullptr},
      {"no rights parameter", WireAlteration(RoleKey(4), std::nullopt), {{4, {}}}, nullptr},
      {"three bytes", WireBytes("01 02 03"), {}, "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read"},
      {"a length cut short after an element", Concat({one, WireBytes("00 00")}), {},
       "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read"},
      {"a length past the end", WireBytes("FF FF FF FF"), {},
       "ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer"},
      {"an element that is no command", WireBytes("01 00 00 00 01"), {}, "not enough data"},
      {"an empty element", WireBytes("00 00 00 00"), {}, "not enough data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oxhelper::MeetingSetDefaultRightsMessage message;
    if (c.param) {
      if (c.param->empty()) {
        message.GetCommand().AddEmptyParam(100);
      } else {
        message.GetCommand().AddParam(100, c.param->data(), c.param->size());
      }
    }
    if (c.error == nullptr) {
      EXPECT_EQ(message.GetAlterations(), c.expected);
      continue;
    }
    // Caught by hand rather than with EXPECT_THROW, because the text tells which rule rejected the
    // input.
    try {
      message.GetAlterations();
      ADD_FAILURE() << "no exception";
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // The custom kind reads the same sequence.
    EXPECT_THROW(oxhelper::MeetingSetCustomRightsMessage(message.GetCommand()).GetAlterations(),
                 oxhelper::CException);
  }
}

TEST(MeetingMessagesTest, ASettingsMessageCarriesTheRecordAsOneNestedCommand) {
  CMeetingSettings record;
  record.SetValue(CMeetingSettings::kParamMultiChatAllowed, true);
  // The record has a Source of its own, apart from the Source of the message that carries it.
  record.SetSource(ParticipantIdentifier(7, 100000002));
  oxhelper::MeetingSetSettingsMessage message;
  message.SetSource(ParticipantIdentifier(7, 100000002));
  message.SetNewSettings(record);

  // The nested command stands without a length in front, unlike an element of a rights sequence,
  // since the parameter's own length covers it. It has 21 bytes: 2 for type and count, 5 + 8 for
  // the Source and 5 + 1 for the setting.
  EXPECT_EQ(ParamHex(message.GetCommand(), 121), "01 02 01 08 00 00 00 07 00 00 00 02 E1 F5 05 62 01 00 00 00 01");
  const CMeetingSettings read = message.GetNewSettings();
  EXPECT_EQ(read, record);
  EXPECT_EQ(read.GetValue(CMeetingSettings::kParamMultiChatAllowed), true);
  // A setting that was never written reads as no value, which is not the same as false.
  EXPECT_EQ(read.GetValue(CMeetingSettings::kParamSeeAll), std::nullopt);
  EXPECT_EQ(read.GetSource(), ParticipantIdentifier(7, 100000002));
  // The identifier prints as one 64-bit number with the client number in the upper half: 100000002
  // * 4294967296 + 7 = 429496738189934599.
  EXPECT_EQ(read.ToString(),
            L"CMeetingSettings [SeeAll=null; Locked=null; MultiChatAllowed=1; WhiteBoardActivation=null; "
            L"MultiShareAllowed=null; Source=429496738189934599]");
}

TEST(MeetingMessagesTest, NewSettingsThatAreAbsentOrNotOneWholeCommandReadAsTheEmptyRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> hex;  // none: no parameter 121
    bool empty;
  };
  // The parameter has to be used up exactly by one command. The third row ends inside the length
  // of parameter 98, and the fourth has one byte left over; both lose the setting that the last
  // row delivers.
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"zero length", "", true},
      {"cut short", "01 01 62 01 00 00", true},
      {"with a byte after it", "01 01 62 01 00 00 00 01 00", true},
      {"one whole record", "01 01 62 01 00 00 00 01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oxhelper::MeetingSetSettingsMessage message;
    if (c.hex) SetParamHex(message.GetCommand(), 121, *c.hex);
    const CMeetingSettings read = message.GetNewSettings();
    EXPECT_EQ(read == CMeetingSettings(), c.empty);
    if (c.empty) {
      // The empty record is still a command of type 1, with no parameters at all.
      EXPECT_EQ(read.GetCommand().GetCommandType(), 1);
      EXPECT_TRUE(read.GetCommand().GetParams().empty());
    }
  }
}

TEST(MeetingMessagesTest, FieldsPrintByTheirEncodings) {
  const ParticipantIdentifier id(7, 100000002);
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring expected;
  };

  oxhelper::MeetingChangeRoleMessage role;
  role.SetSource(id);
  role.GetCommand().AddParamInt(2, 1);  // an identifier of 4 bytes: the null identifier
  // Above the largest int32, so it would come out negative if the field were printed as signed.
  role.GetCommand().AddParamUInt(3, 4000000000u);
  role.GetCommand().AddParamInt64(4, 1);  // an int32 of 8 bytes: 0
  role.GetCommand().AddParamBool(5, false);
  role.SetNewRoleValue(-5);
  // All 64 bits are set, and the expected text is -1, so identifiers are printed as signed
  // numbers.
  role.SetParticipantToBeChanged(ParticipantIdentifier(-1, -1));

  oxhelper::MeetingSetDefaultRightsMessage defaults;
  defaults.SetAlterations({{1, {{P(0), 1}, {P(5), 2}}}, {4, {}}});
  oxhelper::MeetingSetCustomRightsMessage custom;
  custom.SetAlterations({{id, {{P(13), 2}}}});
  // Reading these alterations would throw; ToString has to put the error's text into the line
  // instead, so that such a message can still be logged.
  oxhelper::MeetingSetCustomRightsMessage malformed;
  SetParamHex(malformed.GetCommand(), 100, "01 02 03");

  CMeetingSettings record;
  record.SetValue(CMeetingSettings::kParamLocked, false);
  record.SetValue(CMeetingSettings::kParamWhiteBoardActivation, true);
  oxhelper::MeetingSetSettingsMessage settings;
  settings.SetNewSettings(record);
  oxhelper::MeetingSetSettingsMessage noSettings;
  // One byte is not a whole command, so the field prints as a record in which all values are null.
  SetParamHex(noSettings.GetCommand(), 121, "FF");

  oxhelper::MeetingChangeParticipantMessage participant;
  participant.SetDestination(id);
  participant.SetName(L"Ren\u00E9e");
  // The largest unsigned 32-bit value, which a signed field would print as -1.
  participant.SetAccountID(4294967295u);
  // The two bytes C3 A4 are the UTF-8 form of one character, so the printed wide text must hold
  // the single character U+00E4.
  participant.SetAccountPictureURL("https://pic/\xC3\xA4");

  // The seven fields common to these messages come first, followed by those of the kind. Printer 6
  // is therefore CommandNumber, and printer 7, used further down, is the first field of the kind
  // itself.
  const std::wstring header = L"Source=null; Destination=null; StreamID=null; Error=null; Synchronisation=null; "
                              L"FromMeetingControl=null; CommandNumber=null; ";
  const Case cases[] = {
      {"role", role.ToString(),
       L"Source=429496738189934599; Destination=0; StreamID=4000000000; Error=0; Synchronisation=0; "
       L"FromMeetingControl=null; CommandNumber=null; NewRoleValue=-5; ParticipantToBeChanged=-1; "},
      {"empty role", oxhelper::MeetingChangeRoleMessage().ToString(),
       header + L"NewRoleValue=null; ParticipantToBeChanged=null; "},
      {"default rights", defaults.ToString(), header + L"Alterations={1={0=1, 5=2}, 4={}}; "},
      {"custom rights", custom.ToString(), header + L"Alterations={429496738189934599={13=2}}; "},
      {"malformed rights", malformed.ToString(),
       header + L"Alterations=malformed (ByteArrayHelper::ByteArrayTupleToVector(): length could not be read); "},
      {"empty rights", oxhelper::MeetingSetDefaultRightsMessage().ToString(), header + L"Alterations=null; "},
      {"settings", settings.ToString(),
       header + L"NewSettings=CMeetingSettings [SeeAll=null; Locked=0; MultiChatAllowed=null; "
                L"WhiteBoardActivation=1; MultiShareAllowed=null; Source=null]; "},
      {"unreadable settings", noSettings.ToString(),
       header + L"NewSettings=CMeetingSettings [SeeAll=null; Locked=null; MultiChatAllowed=null; "
                L"WhiteBoardActivation=null; MultiShareAllowed=null; Source=null]; "},
      {"participant", participant.ToString(),
       L"Source=null; Destination=429496738189934599; StreamID=null; Error=null; Synchronisation=null; "
       L"FromMeetingControl=null; CommandNumber=null; Name=Ren\u00E9e; AccountID=4294967295; "
       L"AccountPictureURL=https://pic/\u00E4; "},
      {"one field", participant.FieldToString(oxhelper::MeetingChangeParticipantMessage::FieldPrinters()[7]),
       L"Name=Ren\u00E9e; "},
      {"one absent field", role.FieldToString(oxhelper::MeetingChangeRoleMessage::FieldPrinters()[6]),
       L"CommandNumber=null; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(MeetingMessagesTest, TypedFieldsReadNothingWhenAbsentOrOfAnotherWidth) {
  oxhelper::MeetingChangeParticipantMessage participant;
  EXPECT_FALSE(participant.GetName().has_value());
  EXPECT_FALSE(participant.GetAccountID().has_value());
  EXPECT_FALSE(participant.GetAccountPictureURL().has_value());
  participant.SetAccountPictureURL("");
  EXPECT_EQ(participant.GetAccountPictureURL(), std::string());  // present and empty
  // Eight bytes where the account id takes four: the parameter is there, but the field reads as
  // absent and the value is not cut down.
  participant.GetCommand().AddParamInt64(107, 5);
  EXPECT_FALSE(participant.GetAccountID().has_value());

  oxhelper::MeetingChangeRoleMessage role;
  EXPECT_FALSE(role.GetNewRoleValue().has_value());
  role.SetNewRoleValue(5);
  EXPECT_EQ(role.GetNewRoleValue(), 5);
  // This getter has no "absent" answer: a missing participant gives the null identifier.
  EXPECT_EQ(role.GetParticipantToBeChanged(), ParticipantIdentifier());
  EXPECT_FALSE(role.HasSource());
  EXPECT_EQ(role.GetSource(), ParticipantIdentifier());
  role.GetCommand().AddParamInt(1, 7);
  // HasSource asks only whether parameter 1 is there. Its four bytes are too few for an
  // identifier, so GetSource still gives the null one.
  EXPECT_TRUE(role.HasSource());
  EXPECT_EQ(role.GetSource(), ParticipantIdentifier());

  // Synchronisation is true only as one non-zero byte.
  const struct {
    std::string hex;
    bool synchronisation;
  } flags[] = {{"01", true}, {"FF", true}, {"00", false}, {"01 00", false}, {"", false}};
  // "01 00" is false although its first byte is not zero, because the width is wrong; a parameter
  // of length 0 is false as well.
  for (const auto& f : flags) {
    SCOPED_TRACE(f.hex);
    oxhelper::MeetingSetSettingsMessage message;
    SetParamHex(message.GetCommand(), 5, f.hex);
    EXPECT_EQ(message.IsSynchronisation(), f.synchronisation);
  }
}

}  // namespace

}  // namespace oxtest::meeting_messages_test
