/*
 * Checks how a participant message turns its command into text, one "Name=value; " piece for each
 * field in a fixed order. A missing parameter prints as null, while a present one goes through its
 * field's own printer. The whole text is the pieces of the shared printer table joined in order,
 * so the tests can also print single fields by their index in that table.
 */
#include "participants/MeetingAddParticipantMessage.h"

#include "core/commands/MeetingBCommand.h"

#include <gtest/gtest.h>

namespace oxtest::meeting_add_participant_message_test {

namespace {

using oxhelper::BCommand;
using oxhelper::MeetingAddParticipantMessage;

TEST(MeetingAddParticipantMessageTest, EmptyMessagePrintsEveryFieldAsNull) {
  const MeetingAddParticipantMessage message;
  EXPECT_EQ(message.GetCommand().GetCommandType(), 4);
  EXPECT_EQ(message.GetCommand().GetCommandClass(), 6);
  // Fields without a value are still printed, so the text has the same 17 names in the same order
  // for every message.
  EXPECT_EQ(message.ToString(),
            L"Source=null; Destination=null; StreamID=null; Error=null; Synchronisation=null; "
            L"FromMeetingControl=null; CommandNumber=null; Type=null; Name=null; Visible=null; "
            L"ShowMyDesktopStatus=null; KnownStreamFeatures=null; CompatibilityFlags=null; AccountID=null; "
            L"AccountPictureURL=null; Capabilities=null; SupportedStreamCompression=null; ");
}

TEST(MeetingAddParticipantMessageTest, FieldsPrintTheirValues) {
  BCommand command(24);  // any command is read; its type is not checked
  // The first number fills the low 32 bits and the second the high ones: 1 * 4294967296 + 2 =
  // 4294967298.
  oxhelper::SetParamParticipantIdentifier(command, 1, oxhelper::ParticipantIdentifier(2, 1));
  command.AddParamInt(2, 5);  // wrong width: the read default
  command.AddParamUInt(3, 4000000000u);
  command.AddParamInt(4, -3);
  command.AddParamBool(5, true);
  command.AddParamString(101, L"Anna");
  command.AddParamStringA(108, "http://\xC3\xA4");
  // 17 bytes hold two entries of 8, lowest byte first, which print as {1, 2}; the 9 is a remainder
  // and is dropped.
  const std::uint8_t features[17] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9};
  command.AddParam(105, features, sizeof features);
  // 2^40 = 1099511627776 does not fit in 32 bits, so a printer that narrowed the value would show
  // here.
  command.AddParamUInt64(120, 1ull << 40);
  const MeetingAddParticipantMessage message(command);
  EXPECT_EQ(message.GetCommand().GetCommandType(), 24);

  const auto& printers = MeetingAddParticipantMessage::FieldPrinters();
  std::wstring text;
  for (const auto& field : printers) text += message.FieldToString(field);
  EXPECT_EQ(text, message.ToString());
  EXPECT_EQ(text,
            L"Source=4294967298; Destination=0; StreamID=4000000000; Error=-3; Synchronisation=1; "
            L"FromMeetingControl=null; CommandNumber=null; Type=null; Name=Anna; Visible=null; "
            L"ShowMyDesktopStatus=null; KnownStreamFeatures={1, 2}; CompatibilityFlags=null; AccountID=null; "
            L"AccountPictureURL=http://\u00E4; Capabilities=1099511627776; SupportedStreamCompression=null; ");
}

TEST(MeetingAddParticipantMessageTest, StatusPrintsAsABoolAndFlagsAndAccountAsUnsigned) {
  struct Case {
    std::int32_t status;
    std::uint32_t number;
    const wchar_t* text;
  };
  // Of the four statuses only 1 prints as 1; 2 and -1 print as 0, so the text is not a plain test
  // for nonzero. The large numbers have the top bit set and would print as negative if read as
  // signed.
  const Case cases[] = {
      {1, 7, L"ShowMyDesktopStatus=1; KnownStreamFeatures=null; CompatibilityFlags=7; AccountID=7; "},
      {0, 0, L"ShowMyDesktopStatus=0; KnownStreamFeatures=null; CompatibilityFlags=0; AccountID=0; "},
      {2, 4294967295u,
       L"ShowMyDesktopStatus=0; KnownStreamFeatures=null; CompatibilityFlags=4294967295; AccountID=4294967295; "},
      {-1, 2147483648u,
       L"ShowMyDesktopStatus=0; KnownStreamFeatures=null; CompatibilityFlags=2147483648; AccountID=2147483648; "},
  };
  for (const Case& c : cases) {
    MeetingAddParticipantMessage message;
    message.GetCommand().AddParamInt(104, c.status);
    message.GetCommand().AddParamUInt(106, c.number);
    message.GetCommand().AddParamUInt(107, c.number);
    std::wstring text;
    // Counted from 0 in the printer table, 10 is ShowMyDesktopStatus and 13 is AccountID. A field
    // inserted before them shifts these indices.
    for (std::size_t i = 10; i <= 13; ++i) text += message.FieldToString(MeetingAddParticipantMessage::FieldPrinters()[i]);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace

}  // namespace oxtest::meeting_add_participant_message_test
