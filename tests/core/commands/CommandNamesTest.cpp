/*
 * Checks the lookups that turn command and stream type numbers into text, the table that says
 * which command a received one answers, and the default screen stream mask. Command numbers
 * without a name come back as decimal text, while stream types without one come back as a question
 * mark. The mask depends on an edition kept outside the tests, so the test that changes it has to
 * put it back.
 */
#include <gtest/gtest.h>

#include "core/commands/CommandNames.h"
#include "core/commands/RSCommandHelper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/Edition.h"
#include "support/LogCapture.h"

namespace oxtest::command_names_test {

using namespace oxhelper;

TEST(CommandNames, CarrierCommandTypes) {
  EXPECT_EQ(CommandTypeToString(15), L"CMD_OXCONNECTIONFAILED");
  EXPECT_EQ(CommandTypeToString(10), L"CMD_IDENTIFY");
  EXPECT_EQ(CommandTypeToString(119), L"CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED");
  // The last two values do not fit in a byte, and 70000 does not fit in 16 bits either: cut to 16
  // bits it would print as 4464.
  for (std::uint32_t unnamed : {0u, 5u, 12u, 47u, 120u, 65535u, 70000u})
    EXPECT_EQ(CommandTypeToString(unnamed), std::to_wstring(unnamed));
  int named = 0;
  // A type counts as named when its text differs from its decimal form, so adding or removing a
  // name changes the total.
  for (std::uint32_t t = 0; t < 256; ++t) named += CommandTypeToString(t) != std::to_wstring(t);
  EXPECT_EQ(named, 71);
}

TEST(CommandNames, RemoteSupportCommandTypes) {
  EXPECT_EQ(RSCommandHelper::GetRSCommandNameOrID(0), L"RSCmdEmpty");
  EXPECT_EQ(RSCommandHelper::GetRSCommandNameOrID(50), L"RSCmdSubscribeModulesConfirmedResponse");
  EXPECT_EQ(RSCommandHelper::GetRSCommandNameOrID(64), L"RSCmdExpandScreenGrabbingResponse");
  EXPECT_EQ(RSCommandHelper::GetRSCommandNames().size(), 65u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  for (const auto& [type, name] : RSCommandHelper::GetRSCommandNames()) EXPECT_EQ(name.rfind(L"RSCmd", 0), 0u);

  oxtest::LogCapture capture;
  EXPECT_EQ(RSCommandHelper::GetRSCommandNameOrID(65), L"65");
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_TRUE(capture.Contains(L"RSCommandHelper::GetRSCommandNameOrID: Unknown rsCommandType: 65", 200));
}

TEST(CommandNames, AnswerTable) {
  const RSAnswerTable table = CreateRSAnswerTable();
  EXPECT_EQ(table.size(), 26u);
  struct Case {
    std::uint8_t received, answered;
  };
  // Each pair is the received type and the type it answers, so 15 answers 13. The result 0 is also
  // the number of RSCmdEmpty in the name table.
  for (const Case& c : {Case{1, 0}, Case{58, 58}, Case{15, 13}, Case{50, 9}, Case{2, 1}, Case{64, 63},
                        Case{41, 0}, Case{49, 0}, Case{13, 12}, Case{255, 0}}) {
    // The cast makes a failure print the number, as a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(GetAnsweredRSCommand(table, c.received), c.answered) << int(c.received);
  }
}

TEST(CommandNames, StreamTypes) {
  EXPECT_EQ(StreamTypeToString(0, false), L"Unknown");
  EXPECT_EQ(StreamTypeToString(26, false), L"VoIP_Data");
  EXPECT_EQ(StreamTypeToString(27, false), L"?");
  EXPECT_EQ(StreamTypeToString(20, true), L"StreamType_RS_Logs");
  EXPECT_EQ(StreamTypeToString(14, true), L"StreamType_RemoteSupport");
  EXPECT_EQ(StreamTypeToString(1000, true), L"StreamType_?");
  EXPECT_EQ(StreamTypeToString(StreamType_ScreenVideo, false), L"ScreenVideo");
}

TEST(CommandNames, ScreenStreamMaskFollowsTheEdition) {
  EXPECT_EQ(GetDefaultScreenStreamMask(), 1u);
  // A Screen stream that requires feature bit 1 is not supported with mask 1.
  const std::uint64_t required = 0x2;
  // With mask 1 the required bit 0x2 is left over, so the result is 2. With mask 127 it is covered
  // and the result is 0.
  EXPECT_NE(required & ~GetDefaultScreenStreamMask(), 0u);
  SetEdition(28);
  EXPECT_EQ(GetDefaultScreenStreamMask(), 127u);
  EXPECT_EQ(required & ~GetDefaultScreenStreamMask(), 0u);
  SetEdition(25);
  EXPECT_EQ(GetDefaultScreenStreamMask(), 1u);
  // Restores the edition for tests that run later in the same process.
  SetEdition(kApplicationEdition);
}

}  // namespace oxtest::command_names_test
