/*
 * Checks how an access profile gets its eleven item values and how they fare when edited, combined
 * or carried in a command. A profile starts from the preset row of its type, and the item setters
 * work on Custom alone. Sending writes the type and the items as numbered parameters; receiving
 * applies a preset by its type, or reads the items one by one and exchanges the mirrored sharing
 * and printing pairs. Values run from 0, Allowed, through 1, after confirmation, to 2, Denied, so
 * a larger number is stricter.
 */
#include "authentication/records/OXCommandAccessControlHelper.h"
#include "authentication/records/RCAccessControl.h"
#include "authentication/records/RSCommandAccessControlHelper.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

namespace oxtest::rc_access_control_test {

namespace {

using oxclientbase::AccessParameterTable;
using oxclientbase::OXCommandAccessControlHelper;
using oxclientbase::RCAccessControl;
using oxclientbase::RSCommandAccessControlHelper;

// Items in the order FT, RC, ADRI, SS, CRO, VPN, APVD, SMF, SFWM, PORP, POMP.
using Row = std::array<std::int32_t, 11>;

// Flattens a profile so that one comparison covers the eleven items. The tests pick items by
// index, so the order must stay as it is: 7 and 8 are the sharing pair, 9 and 10 the printing
// pair.
Row Items(const RCAccessControl& p) {
  return {p.GetFileTransfer(),     p.GetRemoteControl(),        p.GetAllowDisableRemoteInput(),
          p.GetSwitchSides(),      p.GetControlRemoteOX(),      p.GetAllowVPN(),
          p.GetAllowPartnerViewDesktop(), p.GetShareMyFiles(),  p.GetShareFilesWithMe(),
          p.GetPrintOnRemotePrinters(),   p.GetPrintOnMyPrinters()};
}

// A Custom profile whose items are 0..2 in a pattern that no preset has.
RCAccessControl Mixed() {
  // The type has to be Custom, or the setters would do nothing. The mirrored pairs get unequal
  // values, 0 and 2 for sharing, 1 and 2 for printing, so that an exchange of their halves shows.
  RCAccessControl p(RCAccessControl::Custom);
  p.SetFileTransfer(0);
  p.SetRemoteControl(1);
  p.SetAllowDisableRemoteInput(2);
  p.SetSwitchSides(0);
  p.SetControlRemoteOX(1);
  p.SetAllowVPN(2);
  p.SetAllowPartnerViewDesktop(0);
  p.SetShareMyFiles(0);
  p.SetShareFilesWithMe(2);
  p.SetPrintOnMyPrinters(1);
  p.SetPrintOnRemotePrinters(2);
  return p;
}

class RCAccessControlTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  oxtest::LogCapture log_;
};

TEST_F(RCAccessControlTest, ConstructingATypeAppliesItsPresetRow) {
  // Custom, type 3, begins with 2 in each position, so a new custom profile grants nothing until a
  // setter is called. A number without a preset, such as -1, gets the same row.
  const std::pair<std::int32_t, Row> cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  {1, {1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1}},
      {2, {2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2}},  {3, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {4, {2, 1, 0, 1, 2, 2, 0, 2, 2, 2, 2}},  {5, {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {6, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},  {7, {2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2}},
      {8, {2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2}},  {9, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {10, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}}, {11, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {-1, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
  };
  for (const auto& [type, row] : cases) {
    const RCAccessControl p(type);
    EXPECT_EQ(p.GetAccessControlType(), type);
    EXPECT_EQ(Items(p), row) << "type " << type;
    EXPECT_FALSE(p.GetDisableRemoteInputAtStart());
  }
}

TEST_F(RCAccessControlTest, ItemSettersActOnlyOnCustomProfiles) {
  RCAccessControl p(RCAccessControl::ConfirmAll);
  p.SetRemoteControl(2);
  p.SetSwitchSides(2);
  EXPECT_EQ(Items(p), Items(RCAccessControl(RCAccessControl::ConfirmAll)));

  p.SetDisableRemoteInputAtStart(true);  // the flag is set whatever the type
  EXPECT_TRUE(p.GetDisableRemoteInputAtStart());

  // Switching an existing profile to Custom keeps its current items, unlike constructing one as
  // Custom, which starts at Denied. The expected row is therefore the ConfirmAll row with index 1
  // changed to 7.
  p.SetAccessControlType(RCAccessControl::Custom);
  p.SetRemoteControl(7);  // no range check
  Row expected = Items(RCAccessControl(RCAccessControl::ConfirmAll));
  expected[1] = 7;
  EXPECT_EQ(Items(p), expected);
}

TEST_F(RCAccessControlTest, GetAccessAnswersDeniedForUnstoredAndUnknownItems) {
  const RCAccessControl full(RCAccessControl::FullAccess);
  // These numbers are stored items. The list leaves out 7 and 10; the two named items below have
  // no stored value and answer Denied even on a full profile, without the log line that an unknown
  // number causes.
  for (std::int32_t what : {0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12}) EXPECT_EQ(full.getAccess(what), 0) << what;
  EXPECT_EQ(full.getAccess(RCAccessControl::AllowPresenterHandover), RCAccessControl::Denied);
  EXPECT_EQ(full.getAccess(RCAccessControl::ChangeDirectionAskNetworkOnly), RCAccessControl::Denied);
  EXPECT_FALSE(log_.Contains(L"Unknown WhatAccess"));

  EXPECT_EQ(full.getAccess(13), RCAccessControl::Denied);
  EXPECT_TRUE(log_.Contains(L"RCAccessControl::setAccess: Unknown WhatAccess 13", 300));

  const RCAccessControl mixed = Mixed();
  EXPECT_EQ(mixed.getAccess(RCAccessControl::PrintOnMyPrinters), 1);
  EXPECT_EQ(mixed.getAccess(RCAccessControl::PrintOnRemotePrinters), 2);
}

TEST_F(RCAccessControlTest, CombineTakesTheStricterValueOfEveryItem) {
  RCAccessControl confirm(RCAccessControl::ConfirmAll);
  RCAccessControl presentation(RCAccessControl::Presentation);
  // Both inputs carry the flag, yet the result does not: combining works on the item values and
  // leaves the flag false.
  confirm.SetDisableRemoteInputAtStart(true);
  presentation.SetDisableRemoteInputAtStart(true);

  const RCAccessControl combined = RCAccessControl::CombineMostRestrictive(confirm, presentation);
  EXPECT_EQ(combined.GetAccessControlType(), RCAccessControl::Custom);
  EXPECT_FALSE(combined.GetDisableRemoteInputAtStart());
  // The larger number wins position by position: FileTransfer has 1 and 2, giving 2; SwitchSides
  // has 0 and 1, giving 1; AllowDisableRemoteInput has 1 and 0, giving 1. The result can thus be
  // stricter than either input.
  EXPECT_EQ(Items(combined), (Row{2, 1, 1, 1, 2, 2, 1, 2, 2, 2, 2}));

  // Signed comparison: a negative value loses against 0.
  RCAccessControl odd = RCAccessControl(RCAccessControl::Custom);
  // The setter stores -5 because it checks no range. As an unsigned number it would be larger than
  // 0 and win the comparison.
  odd.SetFileTransfer(-5);
  EXPECT_EQ(RCAccessControl::CombineMostRestrictive(odd, RCAccessControl(RCAccessControl::FullAccess)).GetFileTransfer(), 0);
}

TEST_F(RCAccessControlTest, WrittenCustomProfileReadsBackWithMirroredPairsExchanged) {
  const RCAccessControl sent = Mixed();
  oxhelper::BCommand command(RSCommandAccessControlHelper::kCommandType);
  RSCommandAccessControlHelper::AppendAccessControlToRSCommand(sent, command);

  // Twelve 4-byte parameters, the sender's own values under 8 to 11.
  EXPECT_EQ(command.GetParams().size(), 12u);
  EXPECT_EQ(command.GetParamInt(0), std::make_pair(4u, 3));
  EXPECT_EQ(command.GetParamInt(8).second, 0);
  EXPECT_EQ(command.GetParamInt(9).second, 2);
  EXPECT_EQ(command.GetParamInt(10).second, 1);
  EXPECT_EQ(command.GetParamInt(11).second, 2);

  RCAccessControl received(RCAccessControl::FullAccess);
  received.SetDisableRemoteInputAtStart(true);
  EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(received, command), 3);
  // The sender's own files are the partner's files on the receiving side. Parameter 8 holds the
  // sender's ShareMyFiles, 0, and lands in ShareFilesWithMe; parameter 9 holds 2 and lands in
  // ShareMyFiles. Parameters 10 and 11 cross over likewise for the printers.
  EXPECT_EQ(received.GetShareFilesWithMe(), 0);
  EXPECT_EQ(received.GetShareMyFiles(), 2);
  EXPECT_EQ(received.GetPrintOnRemotePrinters(), 1);
  EXPECT_EQ(received.GetPrintOnMyPrinters(), 2);
  Row rest = Items(received), sentRest = Items(sent);
  for (auto* r : {&rest, &sentRest}) r->at(7) = r->at(8) = r->at(9) = r->at(10) = 0;
  EXPECT_EQ(rest, sentRest);
  EXPECT_TRUE(received.GetDisableRemoteInputAtStart());  // a custom read keeps the flag
}

TEST_F(RCAccessControlTest, CustomReadKeepsItemsWhoseParameterIsMissing) {
  oxhelper::BCommand command(OXCommandAccessControlHelper::kCommandType);
  OXCommandAccessControlHelper::AppendAccessControlToOXCommand(RCAccessControl(RCAccessControl::Custom), command);
  command.RemoveParam(6);                   // AllowVPN
  // Two bytes where four are expected count as a missing parameter. The kept item and the short
  // value are both 0, so the log line for 2 is what tells the two outcomes apart.
  command.AddParamInt16(2, 0);              // RemoteControl of the wrong width
  RCAccessControl p(RCAccessControl::FullAccess);
  EXPECT_EQ(OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(p, command), 3);
  EXPECT_EQ(p.GetAccessControlType(), RCAccessControl::Custom);
  EXPECT_EQ(p.GetAllowVPN(), 0);
  EXPECT_EQ(p.GetRemoteControl(), 0);
  EXPECT_EQ(p.GetFileTransfer(), 2);
  EXPECT_TRUE(log_.Contains(L"RCAccessControl::TryGetAccessParameterFromBCommand: No data for 6", 70));
  EXPECT_TRUE(log_.Contains(L"RCAccessControl::TryGetAccessParameterFromBCommand: No data for 2", 70));
}

// A partner's item outside 0 to 2 is never stored as it is (it would be
// combined into the session's rights and sent on): it becomes Denied, with a
// line naming the value and the parameter.
TEST_F(RCAccessControlTest, PartnerItemValuesOutOfRangeAreTakenAsDenied) {
  // The index follows the receiver's view: parameters 1, 2 and 7 reach the item of the same name,
  // while 8 and 11 cross to the other half of their pair and land at 8 and 10.
  struct Case {
    std::uint8_t parameterId;
    std::int32_t value;
    std::size_t rowIndex;  // where the item lands on the receiving side
  } cases[] = {
      {2, 7, 1},                                         // RemoteControl
      {1, -1, 0},                                        // FileTransfer
      {7, 3, 6},                                         // AllowPartnerViewDesktop
      {8, std::numeric_limits<std::int32_t>::max(), 8},  // sender's ShareMyFiles: our ShareFilesWithMe
      {11, std::numeric_limits<std::int32_t>::min(), 10},  // sender's PrintOnRemotePrinters: our PrintOnMyPrinters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    oxhelper::BCommand command(RSCommandAccessControlHelper::kCommandType);
    RSCommandAccessControlHelper::AppendAccessControlToRSCommand(RCAccessControl(RCAccessControl::Custom), command);
    // Parameter 0 keeps the custom type, since items are read for Custom only. With the items at
    // 0, the bad value is the single cause of a Denied in the result.
    for (std::uint8_t id = 1; id <= 11; ++id) command.AddParamInt(id, RCAccessControl::Allowed);
    command.AddParamInt(c.parameterId, c.value);

    RCAccessControl received(RCAccessControl::FullAccess);
    log_.Clear();
    EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(received, command), 3);
    Row expected{};
    expected[c.rowIndex] = RCAccessControl::Denied;
    EXPECT_EQ(Items(received), expected);
    EXPECT_TRUE(log_.Contains(L"RCAccessControl::ReadFromBCommand: access value " + std::to_wstring(c.value) +
                                  L" of parameter " + std::to_wstring(c.parameterId) +
                                  L" out of range, taken as Denied",
                              300));
    // The session's rights stay within the values the rest of the program knows.
    const RCAccessControl rights =
        RCAccessControl::CombineMostRestrictive(RCAccessControl(RCAccessControl::ConfirmAll), received);
    // Combining keeps the larger number, so a stored 7 would beat the legal values and come out as
    // a right. Read as 2, it stays in range.
    for (std::int32_t v : Items(rights)) EXPECT_TRUE(v >= 0 && v <= 2) << v;
  }
}

TEST_F(RCAccessControlTest, PresetTypeOnTheWireIgnoresItemParameters) {
  oxhelper::BCommand command(RSCommandAccessControlHelper::kCommandType);
  RSCommandAccessControlHelper::AppendAccessControlToRSCommand(Mixed(), command);
  // The mixed profile's items are still in the command; only the type changes, to 5. Reading
  // applies the preset row instead, so p equals a new profile of that type.
  command.AddParamInt(0, RCAccessControl::FileTransferFullAccess);
  RCAccessControl p = Mixed();
  p.SetDisableRemoteInputAtStart(true);
  EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(p, command), 5);
  EXPECT_EQ(p, RCAccessControl(RCAccessControl::FileTransferFullAccess));

  // A type without a preset is returned as it came, but its items become Denied, so an unknown
  // number grants nothing.
  command.AddParamInt(0, 42);
  EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(p, command), 42);
  EXPECT_EQ(Items(p), Items(RCAccessControl(RCAccessControl::DenyAccess)));
}

TEST_F(RCAccessControlTest, NothingIsReadWithoutTypeOrFromTheWrongCommand) {
  const RCAccessControl before = Mixed();

  oxhelper::BCommand noType(RSCommandAccessControlHelper::kCommandType);
  RSCommandAccessControlHelper::AppendAccessControlToRSCommand(RCAccessControl(RCAccessControl::FullAccess), noType);
  noType.RemoveParam(0);
  RCAccessControl p = before;
  // Without parameter 0 the items are not read either, although they are still in the command: the
  // call answers 9 and leaves p alone.
  EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(p, noType), 9);
  EXPECT_EQ(p, before);

  oxhelper::BCommand shortType(23);
  // A type of one byte counts as missing, since four are expected. Its value 0 would otherwise
  // mean FullAccess.
  shortType.AddParamByte(0, 0);
  EXPECT_EQ(OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(p, shortType), 9);
  EXPECT_EQ(p, before);

  oxhelper::BCommand wrong(57);
  // The parameter is well formed and would select FullAccess, so the command type alone is what
  // stops the read.
  wrong.AddParamInt(0, 0);
  EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(p, wrong), 9);
  EXPECT_EQ(OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(p, wrong), 9);
  EXPECT_EQ(p, before);
  EXPECT_TRUE(log_.Contains(
      L"RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand: cmd is no RSCmdSendAccessControls", 300));
  EXPECT_TRUE(log_.Contains(
      L"OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand: cmd is no OXCmdSendAccessControl", 300));

  oxhelper::BCommand other(57);
  RSCommandAccessControlHelper::AppendAccessControlToRSCommand(before, other);
  OXCommandAccessControlHelper::AppendAccessControlToOXCommand(before, other);
  EXPECT_TRUE(other.GetParams().empty());
  EXPECT_TRUE(log_.Contains(
      L"RSCommandAccessControlHelper::AppendAccessControlToRSCommand: cmd is no RSCmdSendAccessControls", 300));
  EXPECT_TRUE(log_.Contains(
      L"OXCommandAccessControlHelper::AppendAccessControlToOXCommand: cmd is no OXCmdSendAccessControl", 300));
}

TEST_F(RCAccessControlTest, ParameterLookupLogsItemsWithoutEntry) {
  // Item numbers and parameter numbers are separate series: item 12 travels as parameter 10. An
  // item without an entry gives an empty optional and a log line.
  EXPECT_EQ(RCAccessControl::TryGetParameterID(oxclientbase::RSAccessParameterIds, 12), std::uint8_t{10});
  EXPECT_FALSE(RCAccessControl::TryGetParameterID(oxclientbase::OXAccessParameterIds, 7));
  EXPECT_TRUE(log_.Contains(L"RCAccessControl::TryGetParameterID: Unknown accessControlWhat 7", 300));

  // A table without an entry for an item skips it on writing and reading.
  AccessParameterTable partial = oxclientbase::RSAccessParameterIds;
  partial.entries[5].first = 99;  // AllowVPN has no parameter now
  oxhelper::BCommand command(58);
  Mixed().WriteToBCommand(command, partial, 0);
  EXPECT_FALSE(command.HasParam(6));
  EXPECT_EQ(command.GetParams().size(), 11u);
}

TEST_F(RCAccessControlTest, LogTextNamesEveryItemInItsFixedOrder) {
  // The text has its own order, RemoteControl first and FileTransfer second, which differs from
  // the order of Row.
  std::wstring allowed = oxclientbase::RCAccessControlToString(RCAccessControl(RCAccessControl::FullAccess));
  EXPECT_EQ(allowed,
            L"RCAccessControl: RemoteControl='Allowed', FileTransfer='Allowed', ControlRemoteOX='Allowed', "
            L"SwitchSides='Allowed', AllowDisableRemoteInput='Allowed', AllowVPN='Allowed', "
            L"AllowPartnerViewDesktop='Allowed', ShareMyFiles='Allowed', ShareFilesWithMe='Allowed', "
            L"PrintOnMyPrinters='Allowed', PrintOnRemotePrinters='Allowed'");

  RCAccessControl p = Mixed();
  p.SetControlRemoteOX(7);
  EXPECT_EQ(oxclientbase::RCAccessControlToString(p),
            L"RCAccessControl: RemoteControl='After confirmation', FileTransfer='Allowed', "
            L"ControlRemoteOX='Invalid access value', SwitchSides='Allowed', AllowDisableRemoteInput='Denied', "
            L"AllowVPN='Denied', AllowPartnerViewDesktop='Allowed', ShareMyFiles='Allowed', "
            L"ShareFilesWithMe='Denied', PrintOnMyPrinters='After confirmation', PrintOnRemotePrinters='Denied'");
  EXPECT_EQ(oxclientbase::AccessValueToString(-1), L"Invalid access value");
  EXPECT_EQ(oxclientbase::AccessControlTypeTextId(5), L"IDS_ACCESS_CONTROLTYPE_FTFULLACCESS");
  EXPECT_EQ(oxclientbase::AccessItemTextId(7), L"");
}

}  // namespace

}  // namespace oxtest::rc_access_control_test
