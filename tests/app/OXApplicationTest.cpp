#include "app/OXApplicationKQ.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/AbstractSessionFactory.h"
#include "app/AppSessionManager.h"
#include "app/ModelLocator.h"
#include "authentication/IIncomingLoginOwner.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "tests/support/TemporaryBundle.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/support/UiDriver.h"

namespace oxtest::ox_application_test {

std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The screens translate their texts from the translation bundle; the
// application sets it before it makes anything of the GUI side, or every
// screen shows its text ids.
TEST(OXApplicationTest, InitSetsTheTranslationBundleBeforeTheGuiSideIsMade) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(1000);
    oxhelper::ResetTranslationForTesting();
    TemporaryBundle texts;
    texts.WriteTable("en.lproj", {{"IDS_KQ_MAIN_HINT", "Give this ID to your supporter."}});
    oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
    EXPECT_EQ(Text(oxhelper::TLN("IDS_KQ_MAIN_HINT")), "(nil)");

    oxapplication::OXApplicationKQ application;
    ASSERT_TRUE(application.Init());
    EXPECT_EQ(Text(oxhelper::TLN("IDS_KQ_MAIN_HINT")), "Give this ID to your supporter.");
    EXPECT_EQ(Text(oxhelper::TLN("IDS_NOT_IN_THE_TABLE")), "IDS_NOT_IN_THE_TABLE");
    application.Shutdown();

    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
    oxhelper::ResetTranslationForTesting();
  });
}


// Init links the session manager to the session factories: type 4 (remote
// support) is the one incoming factory, and the admitted sessions go to that
// manager; the stop releases both.
// (A child of its own: the process's I/O service is destroyed once.)
TEST(OXApplicationTest, InitLinksTheSessionManagerToTheRemoteSupportFactory) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(1000);
    UiDriver driver;
    oxapplication::OXApplicationKQ application;
    const std::shared_ptr<oxapplication::AppSessionManager> manager = application.GetSessionManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->IsInitialised());
    ASSERT_TRUE(application.Init());
    driver.Pump();
    EXPECT_TRUE(manager->IsInitialised());
    const auto factory = manager->GetSessionFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory, application.GetSessionFactory());
    ASSERT_TRUE(factory->GetIncomingSessionFactory(4));
    EXPECT_FALSE(factory->GetIncomingSessionFactory(2));
    EXPECT_FALSE(factory->GetOutgoingSessionFactory(4));
    EXPECT_EQ(application.Wiring().LoginOwner(), std::static_pointer_cast<oxshared::IIncomingLoginOwner>(manager));
    EXPECT_TRUE(application.GetDispatcher());
    EXPECT_TRUE(oxmodellocator::ModelLocator::GetBackendRoot());

    application.Shutdown();
    driver.Pump();
    EXPECT_FALSE(application.GetSessionManager());
    EXPECT_FALSE(application.GetSessionFactory());
    EXPECT_FALSE(oxmodellocator::ModelLocator::GetBackendRoot());
  });
}

}  // namespace oxtest::ox_application_test
