/*
 * Checks how a JSON policy text is applied to an existing RCAccessControl profile. "AccessType" is
 * looked at first: a preset number replaces the whole profile, 3 keeps it as a custom one and lets
 * the single items change it, and an unknown or unreadable value denies access. Item values that
 * are not accepted leave the item alone. The tests therefore start from a profile whose contents
 * are known, either marked with ones or full access with zeros, so that both a change and the lack
 * of one can be seen.
 */
#include "authentication/records/RCAccessControlFromJson.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <string>

namespace oxtest::rc_access_control_from_json_test {

namespace {

using oxclientbase::RCAccessControl;
using oxclientbase::RCAccessControlFromJson;

// A custom profile with values that no key of the tests writes by accident.
RCAccessControl Marked() {
  // Items read 0 under full access, so the ones set here tell a kept item from one that was reset.
  RCAccessControl p(RCAccessControl::Custom);
  p.SetFileTransfer(1);
  p.SetRemoteControl(1);
  p.SetAllowVPN(1);
  p.SetSwitchSides(1);
  p.SetShareMyFiles(1);
  p.SetShareFilesWithMe(1);
  p.SetAllowDisableRemoteInput(1);
  return p;
}

// The return value tells whether an "AccessType" was found. Names are case-sensitive, so
// "accesstype" does not count, and an array holding a proper object is not searched.
TEST(RCAccessControlFromJsonTest, TextsWithoutAnObjectRootAnswerFalseAndChangeNothing) {
  for (const std::wstring text : {L"", L"not json", L"[1,2]", L"3", L"\"AccessType\"", L"null", L"{\"accesstype\": 1}",
                                  L"[{\"AccessType\": 1, \"AllowRemoteControl\": 0}]", L"{\"Other\": 1}"}) {
    RCAccessControl p = Marked();
    EXPECT_FALSE(RCAccessControlFromJson(text, p)) << text;
    EXPECT_EQ(p, Marked()) << text;
  }
  // Without "AccessType", an already custom profile still takes the items.
  RCAccessControl p = Marked();
  // False does not mean untouched: the profile is already Custom, so the item is applied even
  // though no type was given.
  EXPECT_FALSE(RCAccessControlFromJson(L"{\"AllowRemoteControl\": 2}", p));
  EXPECT_EQ(p.GetRemoteControl(), 2);
}

// Known presets are taken over by number, while 4, 7 and -1 all end as type 10. Comparing with a
// freshly built profile shows that none of the marked items survives a preset.
TEST(RCAccessControlFromJsonTest, AccessTypeChoosesThePreset) {
  struct Case {
    const wchar_t* text;
    std::int32_t type;
  };
  const Case cases[] = {
      {L"{\"AccessType\": 0}", 0},
      {L"{\"AccessType\": 1, \"AllowRemoteControl\": 2}", 1},  // items only for Custom
      {L"{\"AccessType\": 2}", 2},
      {L"{\"AccessType\": 4}", 10},
      {L"{\"AccessType\": 7}", 10},
      {L"{\"AccessType\": -1}", 10},
      {L"// policy\n{\"AccessType\": /* preset */ 1}", 1},
  };
  for (const Case& c : cases) {
    RCAccessControl p = Marked();
    p.SetDisableRemoteInputAtStart(true);
    EXPECT_TRUE(RCAccessControlFromJson(c.text, p)) << c.text;
    EXPECT_EQ(p, RCAccessControl(c.type)) << c.text;
  }
}

// A present "AccessType" that is not a 32-bit integer must not leave the
// profile as it was (for the converters: everything allowed); it denies.
TEST(RCAccessControlFromJsonTest, UnreadableAccessTypeGivesDenyAccess) {
  // The large numbers lie just outside a range: 2147483648 is one above the 32-bit maximum,
  // -2147483649 one below the minimum, and -9223372036854775809 one below what 64 bits hold. 3.0
  // and 1e0 are whole numbers but written as reals, so they are refused too.
  for (const std::wstring value : {L"\"3\"", L"3.0", L"1e0", L"true", L"null", L"[3]", L"{}", L"2147483648",
                                   L"-2147483649", L"99999999999999999999999", L"-9223372036854775809"}) {
    const std::wstring text = L"{\"AccessType\": " + value + L", \"AllowRemoteControl\": 0}";
    // Starts from full access, the case where leaving the profile alone would do the greatest
    // harm.
    RCAccessControl p(RCAccessControl::FullAccess);
    bool result = false;
    ASSERT_NO_THROW(result = RCAccessControlFromJson(text, p)) << text;
    EXPECT_TRUE(result) << text;
    EXPECT_EQ(p, RCAccessControl(RCAccessControl::DenyAccess)) << text;
  }
}

// Item value 0 is what full access holds, so a 0 afterwards means that the item was not written.
// Here 2 is taken for remote control, while 1 for the direction change is ignored and file
// transfer is not mentioned at all.
TEST(RCAccessControlFromJsonTest, CustomTypeKeepsItemsAndAppliesAcceptedValues) {
  RCAccessControl p(RCAccessControl::FullAccess);
  EXPECT_TRUE(RCAccessControlFromJson(L"{\"AccessType\": 3, \"AllowRemoteControl\": 2, \"AllowDirectionChange\": 1}", p));
  EXPECT_EQ(p.GetAccessControlType(), 3);
  EXPECT_EQ(p.GetRemoteControl(), 2);
  EXPECT_EQ(p.GetSwitchSides(), 0);  // 1 is not accepted for the direction change
  EXPECT_EQ(p.GetFileTransfer(), 0);

  RCAccessControl all(RCAccessControl::FullAccess);
  EXPECT_TRUE(RCAccessControlFromJson(
      L"{\"AccessType\": 3, \"AllowViewDesktop\": 1, \"AllowRemoteControl\": 1, \"AllowTransferFiles\": 2,"
      L" \"AllowVPNConnections\": 1, \"AllowControlOxbrindle\": 2, \"AllowTransferFilesWithFilebox\": 2,"
      L" \"AllowPrintOnMyPrinter\": 1, \"AllowPrintOnRemotePrinter\": 2, \"AllowDirectionChange\": 2,"
      L" \"DisableRemoteInput\": 2}",
      all));
  EXPECT_EQ(all.GetAllowPartnerViewDesktop(), 1);
  EXPECT_EQ(all.GetRemoteControl(), 1);
  EXPECT_EQ(all.GetFileTransfer(), 2);
  EXPECT_EQ(all.GetAllowVPN(), 1);
  EXPECT_EQ(all.GetControlRemoteOX(), 2);
  // One JSON member, "AllowTransferFilesWithFilebox", sets both sharing directions, this one and
  // the next.
  EXPECT_EQ(all.GetShareFilesWithMe(), 2);
  EXPECT_EQ(all.GetShareMyFiles(), 2);
  EXPECT_EQ(all.GetPrintOnMyPrinters(), 1);
  EXPECT_EQ(all.GetPrintOnRemotePrinters(), 2);
  EXPECT_EQ(all.GetSwitchSides(), 2);
  EXPECT_EQ(all.GetAllowDisableRemoteInput(), 2);
  EXPECT_FALSE(all.GetDisableRemoteInputAtStart());
}

TEST(RCAccessControlFromJsonTest, ItemValuesOutsideTheAcceptedSetAreIgnored) {
  struct Case {
    const wchar_t* member;
    // Each row names the getter of the item its member would write, so one loop can check
    // different items.
    std::int32_t (RCAccessControl::*get)() const;
  };
  const Case cases[] = {
      {L"\"AllowVPNConnections\": 1.0", &RCAccessControl::GetAllowVPN},
      {L"\"AllowVPNConnections\": 2147483648", &RCAccessControl::GetAllowVPN},
      {L"\"AllowVPNConnections\": -2147483649", &RCAccessControl::GetAllowVPN},
      {L"\"AllowVPNConnections\": 3", &RCAccessControl::GetAllowVPN},
      {L"\"AllowVPNConnections\": \"2\"", &RCAccessControl::GetAllowVPN},
      {L"\"AllowRemoteControl\": true", &RCAccessControl::GetRemoteControl},
      {L"\"AllowRemoteControl\": -1", &RCAccessControl::GetRemoteControl},
      {L"\"allowremotecontrol\": 2", &RCAccessControl::GetRemoteControl},
      {L"\"AllowTransferFilesWithFilebox\": 1", &RCAccessControl::GetShareMyFiles},
      {L"\"AllowTransferFilesWithFilebox\": 1", &RCAccessControl::GetShareFilesWithMe},
      {L"\"DisableRemoteInput\": 4", &RCAccessControl::GetAllowDisableRemoteInput},
  };
  for (const Case& c : cases) {
    // All items start at 0, so a 0 at the end shows that the value was skipped. The function still
    // returns true, because "AccessType" was readable; one bad item does not reject the text.
    RCAccessControl p(RCAccessControl::FullAccess);
    const std::wstring text = std::wstring(L"{\"AccessType\": 3, ") + c.member + L"}";
    bool result = false;
    ASSERT_NO_THROW(result = RCAccessControlFromJson(text, p)) << text;
    EXPECT_TRUE(result);
    EXPECT_EQ((p.*c.get)(), 0) << text;
    EXPECT_FALSE(p.GetDisableRemoteInputAtStart()) << text;
  }
}

// The value 3 is split into two settings: the item becomes 0 and the start flag true. Marked()
// sets the item to 1, so the change to 0 is visible.
TEST(RCAccessControlFromJsonTest, DisableRemoteInputThreeAllowsAndDisablesAtStart) {
  RCAccessControl p = Marked();
  EXPECT_TRUE(RCAccessControlFromJson(L"{\"AccessType\": 3, \"DisableRemoteInput\": 3}", p));
  EXPECT_EQ(p.GetAllowDisableRemoteInput(), 0);
  EXPECT_TRUE(p.GetDisableRemoteInputAtStart());
  EXPECT_EQ(p.GetFileTransfer(), 1);  // the other items kept

  // An accepted value writes both parts again: 1 goes into the item and the flag set by the
  // previous text is taken back.
  EXPECT_TRUE(RCAccessControlFromJson(L"{\"AccessType\": 3, \"DisableRemoteInput\": 1}", p));
  EXPECT_EQ(p.GetAllowDisableRemoteInput(), 1);
  EXPECT_FALSE(p.GetDisableRemoteInputAtStart());
}

TEST(RCAccessControlFromJsonTest, BrokenOrHostileTextsNeverThrow) {
  // JsonCpp throws once nesting exceeds its stack limit; that exception must not reach the caller.
  const std::wstring deep = std::wstring(100000, L'[') + L"1";
  const std::wstring deepMember = L"{\"AccessType\": 3, \"x\": " + std::wstring(100000, L'{');
  // The length 18 is given because the text contains a null character, at which a plain literal
  // conversion would stop. The last text holds half of a surrogate pair, which has no valid UTF-8
  // form.
  for (const std::wstring& text : {deep, deepMember, std::wstring(L"{\"AccessType\": 3, \"AllowRemoteControl\": 2"),
                                   std::wstring(L"{\"AccessType\": 1\0}", 18), std::wstring(L"{\"AccessType\": \xD800}")}) {
    RCAccessControl p(RCAccessControl::FullAccess);
    EXPECT_NO_THROW(RCAccessControlFromJson(text, p));
  }
  // A text that breaks off keeps what was read before the break.
  RCAccessControl p(RCAccessControl::FullAccess);
  EXPECT_TRUE(RCAccessControlFromJson(L"{\"AccessType\": 3, \"AllowRemoteControl\": 2", p));
  EXPECT_EQ(p.GetRemoteControl(), 2);
}

TEST(RCAccessControlFromJsonTest, ReadJsonIntMemberTakesOnlyInt32Integers) {
  Json::Value root(Json::objectValue);
  root["a"] = 5;
  root["b"] = 5.0;
  root["c"] = Json::UInt64(2147483648u);
  root["d"] = Json::Int64(-2147483648LL);
  root["e"] = "5";
  // 77 occurs nowhere in the JSON, so finding it again proves that a failed read leaves the output
  // alone.
  std::int32_t out = 77;
  EXPECT_TRUE(oxclientbase::ReadJsonIntMember("a", root, out));
  EXPECT_EQ(out, 5);
  out = 77;
  // "b" is 5.0, which JsonCpp's own isInt() would accept, so the reader has to look at the stored
  // type too. "c" is one above the 32-bit maximum.
  for (const char* key : {"b", "c", "e", "missing"}) {
    EXPECT_FALSE(oxclientbase::ReadJsonIntMember(key, root, out)) << key;
    EXPECT_EQ(out, 77);
  }
  // Stored as a 64-bit value but exactly the 32-bit minimum, so it is accepted: the range decides,
  // not the width it was stored in.
  EXPECT_TRUE(oxclientbase::ReadJsonIntMember("d", root, out));
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would have a
  // wider type.
  EXPECT_EQ(out, -2147483647 - 1);
  // Looking up a name in an array or a number is an error in JsonCpp, so the reader must test for
  // an object before it looks for the member.
  EXPECT_FALSE(oxclientbase::ReadJsonIntMember("a", Json::Value(Json::arrayValue), out));
  EXPECT_FALSE(oxclientbase::ReadJsonIntMember("a", Json::Value(3), out));
}

TEST(RCAccessControlFromJsonTest, ParseNameIsTheSameReader) {
  RCAccessControl p(RCAccessControl::FullAccess);
  EXPECT_TRUE(oxclientbase::ParseRCAccessControlJson(L"{\"AccessType\": 3, \"AllowTransferFilesWithFilebox\": 2}", p));
  EXPECT_EQ(p.GetShareMyFiles(), 2);
  EXPECT_EQ(p.GetShareFilesWithMe(), 2);
}

}  // namespace

}  // namespace oxtest::rc_access_control_from_json_test
