/*
 * Builds access request descriptions from fixed inputs through the main and the nearby builder and
 * compares the chosen name, texts, flags and values. The request name, the two display names and
 * the two integers all differ, so a result shows which input was taken. Two tests also serialize a
 * description and parse the bytes again as a BCommand, which pins the parameter numbers of the
 * wire form; the table between them compares the fields directly.
 */
#include "authentication/AccessRequestDescription.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "tests/support/HexText.h"

namespace oxtest::access_request_description_test {

using oxhelper::BCommand;
using oxshared::AccessRequestDescription;
using oxshared::AccessRequestInputs;

std::wstring Text(const char* id) { return oxhelper::LoadLocalizedString(std::string_view(id)); }
std::wstring Title(const char* id, const std::wstring& name) { return oxhelper::FormatLocalizedText("test", id, {name}); }

AccessRequestInputs Inputs(std::int32_t selector, std::int32_t connectionType, std::int32_t mode) {
  AccessRequestInputs inputs;
  inputs.variantSelector = selector;
  inputs.connectionType = connectionType;
  inputs.sessionMode = mode;
  inputs.requestName = L"Bob";
  inputs.firstDisplayName = L"First";
  inputs.secondDisplayName = L"Second";
  // 6 and 7 tell the two integers apart in valueC: in the cases below the main builder gives 7
  // with selector 0, while a nonzero selector or the nearby builder gives 6.
  inputs.firstInteger = 6;
  inputs.secondInteger = 7;
  return inputs;
}

TEST(AccessRequestDescriptionTest, TheMainBuildersWireFormForRemoteControl) {
  AccessRequestInputs inputs = Inputs(0, 1, 4);
  const BCommand command = BCommand::FromByteArray(oxshared::BuildAccessRequestDescription(inputs).Serialize());
  EXPECT_EQ(command.GetCommandType(), 1);
  std::set<int> ids;
  for (const auto& entry : command.GetParams()) ids.insert(entry.first);
  // No class (254), and no record text (2) when it is empty.
  EXPECT_EQ(ids, (std::set<int>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(HexText(command.GetParam(0)), "00");
  EXPECT_EQ(HexText(command.GetParam(1)), "00");
  EXPECT_EQ(command.GetParamString(3).second, L"Bob");
  EXPECT_EQ(command.GetParamString(4).second, Text("IDS_ASK_FOR_QUICK_ACCESS_TEXT"));
  EXPECT_EQ(command.GetParamString(5).second, Title("IDS_REMOTE_CONTROL_PENNYFOLD_TITLE", L"Bob"));
  // The expected title comes from the same formatter, so the comparison above would also pass if
  // the name were lost on both sides; this one would not.
  EXPECT_NE(command.GetParamString(5).second.find(L"Bob"), std::wstring::npos);
  // The identifier text, unlike the record text, is written even when empty: just its two-byte
  // terminator is left.
  EXPECT_EQ(HexText(command.GetParam(6)), "0000");
  // Four bytes, lowest first: 09000000 is 9, and parameters 8 and 9 below hold 4 and 7.
  EXPECT_EQ(HexText(command.GetParam(7)), "09000000");
  EXPECT_EQ(HexText(command.GetParam(8)), "04000000");
  EXPECT_EQ(HexText(command.GetParam(9)), "07000000");
}

TEST(AccessRequestDescriptionTest, EachPathChoosesNameTextsAndValues) {
  struct Case {
    const char* name;
    bool nearby;
    AccessRequestInputs inputs;
    std::wstring partner;
    const char* titleId;     // null: empty title and question
    const char* questionId;
    bool firstFlag, secondFlag;
    // valueA and valueB follow the path: 8 and 5 for a presentation, 9 and 4 for remote control
    // and file transfer, 0 and 0 for the mode without texts.
    std::uint32_t a, b, c;
  };
  // With a nonzero selector the main builder prefers the second display name, so clearing it
  // forces the fallback to First. The nearby builder prefers them the other way round, which
  // firstEmpty below is for.
  auto secondEmpty = Inputs(3, 1, 4);
  secondEmpty.secondDisplayName.clear();
  auto firstEmpty = Inputs(0, 1, 0);
  firstEmpty.firstDisplayName.clear();
  // With selector 0 the main builder goes by sessionMode: 4 gives remote control even for type 9,
  // 2 gives the presentation and 3 gives empty texts. With a nonzero selector it goes by
  // connectionType: 5 gives file transfer, and type 1 gives remote control even in mode 2.
  const std::vector<Case> cases = {
      {"presentation", false, Inputs(0, 9, 2), L"Bob", "IDS_PRESENTATION_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_PRESENTATION_TEXT", false, true, 8, 5, 7},
      {"other mode: still described", false, Inputs(0, 1, 3), L"Bob", nullptr, nullptr, false, false, 0, 0, 7},
      {"mode builder ignores type 9", false, Inputs(0, 9, 4), L"Bob", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_ACCESS_TEXT", false, false, 9, 4, 7},
      {"selector: second name", false, Inputs(3, 1, 2), L"Second", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_ACCESS_TEXT", true, false, 9, 4, 6},
      {"selector: first name when second empty", false, secondEmpty, L"First",
       "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE", "IDS_ASK_FOR_QUICK_ACCESS_TEXT", true, false, 9, 4, 6},
      {"selector: file transfer", false, Inputs(1, 5, 4), L"Second", "IDS_CKQ_FILETRANSFER_TITLE_P1",
       "IDS_ASK_CKQ_FOR_FILETRANSFER", true, false, 9, 4, 6},
      {"selector: type 9", false, Inputs(1, 9, 4), L"Second", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_ACCESS_TEXT", true, true, 9, 4, 6},
      {"nearby: first name", true, Inputs(0, 1, 4), L"First", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_ACCESS_TEXT", false, false, 9, 4, 6},
      {"nearby: second when first empty", true, firstEmpty, L"Second", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_ACCESS_TEXT", false, false, 9, 4, 6},
      {"nearby: file transfer, type 9 flag", true, Inputs(0, 5, 4), L"First", "IDS_CKQ_FILETRANSFER_TITLE_P1",
       "IDS_ASK_CKQ_FOR_FILETRANSFER", false, false, 9, 4, 6},
      {"nearby: type 9", true, Inputs(2, 9, 4), L"First", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE",
       "IDS_ASK_FOR_QUICK_ACCESS_TEXT", true, true, 9, 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessRequestDescription d = c.nearby ? oxshared::BuildNearbyAccessRequestDescription(c.inputs)
                                                : oxshared::BuildAccessRequestDescription(c.inputs);
    EXPECT_EQ(d.partnerName, c.partner);
    // The title holds the partner name the builder chose, so a fallback must reach the title as
    // well.
    EXPECT_EQ(d.title, c.titleId ? Title(c.titleId, c.partner) : std::wstring());
    EXPECT_EQ(d.question, c.questionId ? Text(c.questionId) : std::wstring());
    EXPECT_EQ(d.firstFlag, c.firstFlag);
    EXPECT_EQ(d.secondFlag, c.secondFlag);
    EXPECT_EQ(d.valueA, c.a);
    EXPECT_EQ(d.valueB, c.b);
    EXPECT_EQ(d.valueC, c.c);
  }
}

TEST(AccessRequestDescriptionTest, RecordTextsAreCopiedAndRoundTrip) {
  AccessRequestInputs inputs = Inputs(1, 1, 4);
  inputs.recordText = "rec";
  inputs.identifierText = L"id-1";
  const AccessRequestDescription d = oxshared::BuildNearbyAccessRequestDescription(inputs);
  const BCommand command = BCommand::FromByteArray(d.Serialize());
  EXPECT_EQ(command.GetParamStringA(2).second, "rec");
  EXPECT_EQ(command.GetParamString(6).second, L"id-1");
  // Selector 1 sets the first flag, which travels as parameter 0; selector 0 in the first test
  // left it 00.
  EXPECT_EQ(command.GetParamBool(0).second, true);
}

}  // namespace oxtest::access_request_description_test
