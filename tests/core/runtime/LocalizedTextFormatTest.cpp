/*
 * Checks that localized texts with numbered placeholders are filled in, and that a text that
 * cannot be filled in is returned as it stands, with a line at level 300 naming the caller and the
 * id.
 */
#include "core/runtime/LocalizedTextFormat.h"

#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest::localized_text_format_test {

TEST(LocalizedTextFormatTest, ATextThatCannotBeFormattedShowsUnformattedAndIsLogged) {
  TemporaryBundle bundle;
  // Called with one argument, IDS_TWO lacks its second and IDS_BAD has a stray percent sign.
  bundle.WriteTable("en.lproj", {{"IDS_ONE", "Hello %1%"}, {"IDS_TWO", "%1% and %2%"}, {"IDS_BAD", "100% %1%"}});
  oxplatform::Bundle::SetMainBundleForTesting(bundle.MakeBundle());
  LogCapture log;
  EXPECT_EQ(oxhelper::FormatLocalizedText("Owner", "IDS_ONE", {L"Ann"}), L"Hello Ann");
  // Has to come before the failing calls, which add lines to the same capture.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(oxhelper::FormatLocalizedText("Owner", "IDS_TWO", {L"Ann"}), L"%1% and %2%");
  EXPECT_TRUE(log.Contains(L"Owner: cannot format IDS_TWO: ", 300));
  EXPECT_EQ(oxhelper::FormatLocalizedText("Owner", "IDS_BAD", {L"Ann"}), L"100% %1%");
  EXPECT_TRUE(log.Contains(L"Owner: cannot format IDS_BAD: ", 300));
  oxplatform::Bundle::SetMainBundleForTesting(nullptr);
}

}  // namespace oxtest::localized_text_format_test
