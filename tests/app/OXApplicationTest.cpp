#include "app/OXApplication.h"

#include <gtest/gtest.h>

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest::ox_application_test {

std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The screens translate their texts from the translation bundle; the
// application sets it before it makes anything of the GUI side, or every
// screen shows its text ids.
TEST(OXApplicationTest, InitSetsTheTranslationBundleBeforeTheGuiSideIsMade) {
  oxhelper::SetLogLevel(1000);
  oxhelper::ResetTranslationForTesting();
  TemporaryBundle texts;
  texts.WriteTable("en.lproj", {{"IDS_KQ_MAIN_HINT", "Give this ID to your supporter."}});
  oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
  EXPECT_EQ(Text(oxhelper::TLN("IDS_KQ_MAIN_HINT")), "(nil)");

  oxapplication::OXApplication application;
  ASSERT_TRUE(application.Init());
  EXPECT_EQ(Text(oxhelper::TLN("IDS_KQ_MAIN_HINT")), "Give this ID to your supporter.");
  EXPECT_EQ(Text(oxhelper::TLN("IDS_NOT_IN_THE_TABLE")), "IDS_NOT_IN_THE_TABLE");
  application.Shutdown();

  oxplatform::Bundle::SetMainBundleForTesting(nullptr);
  oxhelper::ResetTranslationForTesting();
}

}  // namespace oxtest::ox_application_test
