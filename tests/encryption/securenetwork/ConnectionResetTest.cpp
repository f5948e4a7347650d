// The reset command: its wire form, its fields and its printed form.
#include "encryption/securenetwork/ConnectionReset.h"

#include "support/HexText.h"

#include <gtest/gtest.h>

namespace oxtest::connection_reset_test {
namespace {

TEST(ConnectionResetTest, WireFormFieldsAndPrintedForm) {
  const oxhelper::BCommand reset = oxencrypt::ConnectionReset::Builder().SetIsCritical(true).SetErrorCode(7).Build();
  // Parameter 1 is 01 01000000 01, the flag in one byte; parameter 2 is 02 04000000 07000000, the
  // code 7 as four little-endian bytes.
  EXPECT_EQ(HexText(reset.Serialize()), "0a03010100000001020400000007000000fe010000000f");
  const auto parsed = oxencrypt::ConnectionReset::FromBCommand(reset);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->GetIsCritical(), std::optional<bool>(true));
  EXPECT_EQ(parsed->GetErrorCode(), std::optional<std::int32_t>(7));
  EXPECT_EQ(parsed->ToString(), "IsCritical=1; ErrorCode=7; ");

  // Fields that were not set stay absent and print as null, which keeps them distinct from false
  // and 0.
  const auto empty = oxencrypt::ConnectionReset::FromBCommand(oxencrypt::ConnectionReset::Builder().Build());
  EXPECT_FALSE(empty->GetIsCritical());
  EXPECT_FALSE(empty->GetErrorCode());
  EXPECT_EQ(empty->ToString(), "IsCritical=null; ErrorCode=null; ");

  // A flag set to false counts as present, and the negative code shows that the value is signed.
  const auto quiet = oxencrypt::ConnectionReset::FromBCommand(
      oxencrypt::ConnectionReset::Builder().SetIsCritical(false).SetErrorCode(-2).Build());
  EXPECT_EQ(quiet->ToString(), "IsCritical=0; ErrorCode=-2; ");

  // The first command has the right type but no class 15, the second has the class but type 11;
  // both must match.
  EXPECT_FALSE(oxencrypt::ConnectionReset::FromBCommand(oxhelper::BCommand(10)));
  EXPECT_FALSE(oxencrypt::ConnectionReset::FromBCommand(oxhelper::BCommand(11, 15, nullptr)));
}

}  // namespace
}  // namespace oxtest::connection_reset_test
