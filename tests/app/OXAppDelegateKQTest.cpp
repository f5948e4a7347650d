#include "app/OXAppDelegateKQ.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "app/OXPreConnectServiceQueueParamStorage.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "platform/ui/BarButtonItem.h"
#include "ui/screens/KQServiceSessionViewController.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"

namespace oxtest::ox_app_delegate_kq_test {
namespace {

std::string Id(const char* id) { return oxhelper::WStringToString(oxhelper::LoadLocalizedString(std::string_view(id))); }
std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// How often a line of that level starting with the text was logged.
std::size_t Count(const LogCapture& log, int level, const std::wstring& text) {
  std::size_t count = 0;
  for (const auto& [lineLevel, line] : log.Lines()) count += lineLevel == level && line.rfind(text, 0) == 0 ? 1 : 0;
  return count;
}

// The base's background handling, with a session the test switches on and
// off and a count of the clean-ups.
class WatchedDelegate : public oxapplication::OXAppDelegateBase {
 public:
  using OXAppDelegateBase::OXAppDelegateBase;
  bool sessionActive() override { return active; }
  void cleanUpSession() override { ++cleanUps; }
  bool active = false;
  int cleanUps = 0;
};

class BackgroundTest : public ::testing::Test {
 protected:
  BackgroundTest() {
    previousClock_ = oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>());
    app_.ResetForTesting();
    recording_ = ApplicationRecording::Install();
    app_.setBackgroundTimeBudget(100);
    app_.setDelegate(delegate_);
    app_.finishLaunching();
    observations_.Observe(oxapplication::OXAppDelegateBase::kWillSuspend,
                          [this](const oxplatform::Notification& n) {
                            ++suspends_;
                            EXPECT_EQ(n.object, delegate_.get());
                          });
    observations_.Observe(oxapplication::OXAppDelegateBase::kDidBecomeActive,
                          [this](const oxplatform::Notification&) { ++actives_; });
  }
  ~BackgroundTest() override {
    app_.ResetForTesting();
    oxplatform::SetClock(previousClock_);
  }
  // Seconds on the manual clock, one at a time, the main queue run after each.
  void Pass(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_->Advance(boost::posix_time::seconds(1));
      driver_.Pump();
    }
  }
  std::size_t Reminders() const { return recording_->Notifications().size(); }

  UiDriver driver_;
  LogCapture log_;
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
  std::shared_ptr<const oxplatform::IClock> previousClock_;
  oxplatform::Application& app_ = oxplatform::Application::Shared();
  std::shared_ptr<ApplicationRecording> recording_;
  std::shared_ptr<WatchedDelegate> delegate_ = std::make_shared<WatchedDelegate>(clock_->Factory());
  oxplatform::ObservationGroup observations_;
  int suspends_ = 0;
  int actives_ = 0;
};

// 100 s of background time with a session: one reminder once 60 s or less
// remain, the device told to go offline once at 10 s, and coming back ends
// the task. The steps run only when the main queue runs them.
TEST_F(BackgroundTest, ASessionGetsOneReminderAndTheDeviceGoesOfflineOnceBeforeTheSuspension) {
  delegate_->active = true;
  app_.enterBackground();
  app_.enterBackground();
  ASSERT_EQ(app_.runningBackgroundTasks().size(), 1u);
  const auto task = delegate_->backgroundTask();
  EXPECT_NE(task, oxplatform::kBackgroundTaskInvalid);

  Pass(39);
  EXPECT_EQ(Reminders(), 0u);
  Pass(1);  // 60 s left
  ASSERT_EQ(Reminders(), 1u);
  EXPECT_EQ(recording_->Notifications()[0].alertBody, Id("IDS_LOCAL_NOTIFICATION"));
  Pass(49);
  EXPECT_EQ(suspends_, 0);
  // Due, but nothing acts until the main queue runs.
  clock_->Advance(boost::posix_time::seconds(1));
  EXPECT_EQ(suspends_, 0);
  driver_.Pump();  // 10 s left
  EXPECT_EQ(suspends_, 1);
  EXPECT_EQ(Count(log_, 200, L"Application will be terminated in 10 seconds, going offline and stopping clients"), 1u);
  Pass(3);
  EXPECT_EQ(suspends_, 1);
  EXPECT_EQ(Reminders(), 1u);

  app_.becomeActive();
  EXPECT_EQ(actives_, 1);
  EXPECT_EQ(delegate_->backgroundTask(), oxplatform::kBackgroundTaskInvalid);
  Pass(1);
  EXPECT_TRUE(app_.runningBackgroundTasks().empty());
  EXPECT_EQ(suspends_, 1);
}

// Without a session no reminder; a session that starts late still gets one;
// with the time run out the task ends by itself.
TEST_F(BackgroundTest, TheReminderWaitsForASessionAndTheTaskEndsWhenTheTimeRunsOut) {
  app_.enterBackground();
  Pass(60);  // 34 s left
  EXPECT_EQ(Reminders(), 0u);
  delegate_->active = true;
  Pass(1);
  EXPECT_EQ(Reminders(), 1u);
  Pass(40);
  EXPECT_EQ(suspends_, 1);
  EXPECT_TRUE(app_.runningBackgroundTasks().empty());
  EXPECT_EQ(delegate_->backgroundTask(), oxplatform::kBackgroundTaskInvalid);
  EXPECT_EQ(Count(log_, 200, L"Application will suspend now"), 1u);
}

// With too little time after the first look nothing is done and the task
// ends; without multitasking a resign cleans up after 15 s and the
// background terminates at once.
TEST_F(BackgroundTest, ShortTimeEndsTheTaskAtOnceAndWithoutMultitaskingTheBackgroundTerminates) {
  app_.setBackgroundTimeBudget(7.5);
  delegate_->active = true;
  app_.enterBackground();
  Pass(6);
  EXPECT_TRUE(app_.runningBackgroundTasks().empty());
  EXPECT_EQ(Reminders(), 0u);
  EXPECT_EQ(suspends_, 0);

  app_.becomeActive();
  app_.setMultitaskingSupported(false);
  app_.resignActive();
  Pass(14);
  EXPECT_EQ(delegate_->cleanUps, 0);
  Pass(1);
  EXPECT_EQ(delegate_->cleanUps, 1);
  app_.becomeActive();
  app_.resignActive();
  app_.enterBackground();
  EXPECT_TRUE(delegate_->willTerminate());
  EXPECT_EQ(delegate_->cleanUps, 2);
  EXPECT_TRUE(app_.runningBackgroundTasks().empty());
  Pass(15);
  EXPECT_EQ(delegate_->cleanUps, 2);
}

// The product's links: what each URL answers, what it logs, and whether it
// shows the update box.
TEST(OXAppDelegateKQUrls, EachLinkIsAnsweredAsTheProductTakesIt) {
  UiDriver driver;
  LogCapture log;
  oxplatform::Application::Shared().ResetForTesting();
  const auto recording = ApplicationRecording::Install();
  auto boxes = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
  oxgui::COXMessageBoxHandlerGUI::Install(boxes);
  struct Case {
    std::string url;
    bool answer;
    std::wstring line;  // at level 300; empty: none
    bool box;
    bool screen;
  };
  const std::vector<Case> cases = {
      // Without an application the screen is kept but shown nowhere, and nothing is sent.
      {"oxsqcustomer1://instantsupport?sid=S12-345-678", true, L"", false, true},
      {"oxsqcustomer1://instantsupport?sid=x1", false, L"invalid parameter sid", false, false},
      {"oxsqcustomer1://instantsupport?sid=", false, L"invalid parameter sid", false, false},
      {"oxsqcustomer1://instantsupport?a=1&b", false, L"parameter sid missing", false, false},
      {"oxsqcustomer1://instantsupport", false, L"parameter sid missing", false, false},
      {"oxsqcustomer1://x", true, L"", true, false},
      {"https://x", true, L"", false, false},
      {"", true, L"", false, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.url);
    auto delegate = std::make_shared<oxapplication::OXAppDelegateKQ>();
    log.Clear();
    EXPECT_EQ(delegate->HandleUrl(one.url), one.answer);
    for (const wchar_t* line : {L"invalid parameter sid", L"parameter sid missing"}) {
      EXPECT_EQ(Count(log, 300, line), line == one.line ? 1u : 0u) << oxhelper::WStringToString(line);
    }
    EXPECT_EQ(delegate->serviceSessionController() != nullptr, one.screen);
    driver.Pump();
    const auto alert = driver.TopAlert();
    EXPECT_EQ(alert != nullptr, one.box);
    if (!alert) continue;
    EXPECT_EQ(Text(alert->title()), Id("IDS_ERROR_CAPTION"));
    EXPECT_EQ(Text(alert->message()), Id("IDS_CONNECT_TO_OLD_OXBRINDLE_CAPTION"));
    EXPECT_EQ(boxes->GetMessageBoxes().size(), 1u);
    ASSERT_TRUE(driver.TapAlertAction(Id("IDS_UPDATE")));
    driver.Pump();
    EXPECT_EQ(recording->Urls().size(), 1u);
    boxes->CloseAllMessageBoxes();
  }
  oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
}

// A link that may start shows the screen of its code (any case of the
// letter, dashes ignored); a second link while it shows is taken and changes
// nothing; a registered session refuses the link at once.
TEST(OXAppDelegateKQUrls, TheLinksCodeGoesToTheScreenOnceAndARunningSessionRefusesIt) {
  UiDriver driver;
  auto delegate = std::make_shared<oxapplication::OXAppDelegateKQ>();
  EXPECT_TRUE(delegate->HandleUrl("oxsqcustomer1://instantsupport?x=y&sid=S12-345-678"));
  const auto screen = delegate->serviceSessionController();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->identifier().GetNumber(), 12345678);
  EXPECT_EQ(screen->identifier().ToString(), L"s12-345-678");
  EXPECT_TRUE(screen->navigationItem()->hidesBackButton());
  ASSERT_NE(delegate->requestProvider(), nullptr);
  // Not logged in (no settings): the request waits for the login.
  ASSERT_NE(delegate->preConnectParams(), nullptr);
  EXPECT_EQ(delegate->preConnectParams()->sessionIdentifier().GetNumber(), 12345678);

  EXPECT_TRUE(delegate->HandleUrl("oxsqcustomer1://instantsupport?sid=s1&sid=s87654321=9"));
  EXPECT_EQ(delegate->serviceSessionController(), screen);
  EXPECT_EQ(screen->identifier().GetNumber(), 12345678);

  delegate->closeKQServiceSessionViewController();
  EXPECT_EQ(delegate->serviceSessionController(), nullptr);
  EXPECT_EQ(delegate->requestProvider(), nullptr);
  EXPECT_EQ(delegate->preConnectParams(), nullptr);

  SessionJournal journal;
  auto sessions = std::make_shared<RecordingSessionManager>();
  sessions->AddIncomingSession(std::make_shared<RecordingIncomingEntry>(7, journal));
  delegate->setSessionManager(sessions);
  EXPECT_FALSE(delegate->HandleUrl("oxsqcustomer1://instantsupport?sid=s12345678"));
  EXPECT_EQ(delegate->serviceSessionController(), nullptr);
  sessions->Shutdown(1);
}

// A link before the login waits for it: the first change of the login that
// finds both the login and the network ends the wait (the request goes to
// the provider); a login without a network changes nothing, nor does the
// network that follows.
TEST(OXAppDelegateKQUrls, ALinkBeforeTheLoginWaitsForTheLoginWithANetwork) {
  UiDriver driver;
  auto settings = oxgui::UserSettingsGUI::Create();
  UserSettingsInstance.Set(settings);
  const auto set = [&](const wchar_t* key, bool value) {
    settings->SetProperty(key, SettingsValue(value), true, oxhelper::ChangedByUser);
    driver.Pump();
  };
  for (const bool networkFirst : {true, false}) {
    SCOPED_TRACE(networkFirst ? "network first" : "login first");
    set(oxclientbase::ClientSettingsKeys::Is_Logged_In, false);
    set(oxclientbase::ClientSettingsKeys::NetworkAvail, networkFirst);
    auto delegate = std::make_shared<oxapplication::OXAppDelegateKQ>();
    EXPECT_TRUE(delegate->HandleUrl("oxsqcustomer1://instantsupport?sid=s12345678"));
    ASSERT_NE(delegate->preConnectParams(), nullptr);
    set(oxclientbase::ClientSettingsKeys::Is_Logged_In, true);
    EXPECT_EQ(delegate->preConnectParams() == nullptr, networkFirst);
    set(oxclientbase::ClientSettingsKeys::NetworkAvail, true);
    EXPECT_EQ(delegate->preConnectParams() == nullptr, networkFirst);
  }
  UserSettingsInstance.Reset();
}

}  // namespace
}  // namespace oxtest::ox_app_delegate_kq_test
