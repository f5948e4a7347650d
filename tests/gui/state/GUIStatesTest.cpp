/*
 * Checks the GUI's state manager with its tray, ID label and status line states, without a screen
 * or a network side. Beacon commands and settings changes queue updates on an I/O service; Run
 * carries them out, and the results are read back from the user settings. The states build on each
 * other through those settings: login and network decide the label's content, which the tray and
 * the status line then follow. A manager has to be initialised before it reacts, and shut down
 * before the fixture lets it go. Text expiry runs on a manual clock, so advancing the clock only
 * queues it and a further Run is needed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/beacon/CGUIStateBeacon.h"
#include "gui/state/CGUIStateManager.h"
#include "gui/state/CIDLabelContent.h"
#include "gui/state/CStatusTextState.h"
#include "gui/state/CTrayIconState.h"
#include "platform/Bundle.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest::gui_states_test {

namespace {

namespace keys = oxshared::UserSettingsKeys;
namespace ck = oxclientbase::ClientSettingsKeys;
using oxgui::CGUIStateManager;
using oxgui::CStatusTextState;
using ::testing::ElementsAre;

// Built by the beacon class itself, so the tests do not repeat the command's layout.
std::shared_ptr<oxhelper::BCommand> GuiStateCommand(std::int32_t id, bool active, std::int32_t value = 0) {
  return std::make_shared<oxhelper::BCommand>(oxclientbase::CGUIStateBeacon::MakeGUIStateCommand(id, active, value));
}

// Parameter 1 is the string ID and 2 the kind, which comes back as the first entry of the status
// line when the text is shown.
std::shared_ptr<oxhelper::BCommand> StatusTextCommand(const std::wstring& id, std::int32_t kind,
                                                      const std::wstring& first = {}, const std::wstring& second = {}) {
  auto command = std::make_shared<oxhelper::BCommand>(CGUIStateManager::kStatusTextCommand, 1, nullptr);
  command->AddParamString(1, id);
  command->AddParamInt(2, kind);
  // An empty argument is left out of the command rather than sent as an empty string.
  if (!first.empty()) command->AddParamString(3, first);
  if (!second.empty()) command->AddParamString(4, second);
  return command;
}

// The GUI states on an I/O service the test runs itself, the GUI's user
// settings, a string table of their own and a manual clock.
class GUIStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log checks look for lines of levels 70, 100 and 300, all above this level.
    oxhelper::SetLogLevel(50);
    texts.WriteTable("en.lproj", {{"IDS_STATUS_AUTHENTICATING", "Authenticating"},
                                  {"IDS_STATUS_CONNECTKEEPALIVE", "Connecting keep-alive"},
                                  {"IDS_STATUS_CONNECTTOMASTER", "Connecting to the master"},
                                  {"IDS_STATUS_TIMEDOUT", "Timed out"},
                                  {"IDS_STATUS_NOTCONNECTED", "Not connected"},
                                  {"IDS_STATUS_READY", "Ready"},
                                  {"IDS_STATUS_ONLYLAN", "Local network only"},
                                  {"IDS_STATUS_ENCRYPT_ACTIVATED", "Encrypted"},
                                  {"IDS_TEST_ONE_ARGUMENT", "Partner %1%"},
                                  {"IDS_TEST_TWO_ARGUMENTS", "%2% then %1%"}});
    oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
    settings = oxgui::UserSettingsGUI::Create();
    environment.service = &io;
    environment.settings = settings;
    environment.timers = clock->Factory();
  }
  void TearDown() override {
    // A pending expiry holds its state, which holds the clock's factory.
    if (manager) manager->ShutdownStates();
    // Runs what the shutdown left in the queue while the manager still exists; the second Run
    // takes what its destruction queues.
    Run();
    manager.reset();
    Run();
    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
    oxhelper::ResetTranslationForTesting();
  }

  // Everything queued, and what it queues in turn.
  void Run() {
    // Ends at the first poll that finds nothing to run. There is no upper limit, so a handler that
    // queued itself again each time would hang the test. restart() is needed because a poll that
    // runs dry stops the service.
    for (;;) {
      io.restart();
      if (io.poll() == 0) break;
    }
  }
  void Set(const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, true, oxhelper::ChangedByUser);
  }
  // The manager with only its status text, initialised.
  void MakeStatusLine() {
    // No AddState is needed, because the manager brings its status text state along. Calling this
    // again replaces the manager but keeps the settings.
    manager = std::make_shared<CGUIStateManager>(environment);
    manager->InitializeStates();
    Run();
  }
  // Expects the command to be handled, so a test of a refused command has to call the manager
  // directly.
  void Handle(const std::shared_ptr<oxhelper::BCommand>& command) {
    EXPECT_TRUE(manager->HandleIpcCommand(command));
    Run();
  }
  // Two entries, the kind and the text: "0" for information, "1" for progress and "2" for an
  // error.
  std::vector<std::wstring> Status() const { return settings->GetStringVector(keys::CGSComplexStatus); }

  // Declared first and so destroyed last, after the states and timers that work on it.
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  TemporaryBundle texts;
  std::shared_ptr<oxgui::UserSettingsGUI> settings;
  // A test may change it before it makes a manager, for example to put in a timer factory that
  // fails.
  oxgui::GUIStateEnvironment environment;
  std::shared_ptr<CGUIStateManager> manager;
};

// Records the active flag of one state ID at each of its updates.
class RecordingState : public oxgui::CGUIState {
 public:
  RecordingState(oxgui::GUIStateEnvironment environment, std::int32_t id) : CGUIState(environment), id_(id) {}
  // weak_from_this() yields a usable pointer only if a shared_ptr owns the state, so tests create
  // it with make_shared.
  void Initialize(CGUIStateManager& manager) override { manager.RegisterObserver(id_, weak_from_this()); }
  std::vector<bool> seen;

 protected:
  // Reads the state when the update runs, not when it was queued, and adds one entry per update so
  // that surplus updates show.
  void UpdateImpl() override { seen.push_back(GetState(id_).active); }

 private:
  std::int32_t id_;
};

// A beacon whose commands go straight to the manager.
class DirectBeacon : public oxclientbase::CGUIStateBeacon {
 public:
  // Activation happens in this constructor's body because a virtual call from the base constructor
  // would not reach the override below. By then manager_ is set as well.
  DirectBeacon(CGUIStateManager& manager, std::int32_t id) : CGUIStateBeacon(id, 0), manager_(manager) {
    SetActive(true);
  }
  // Deactivates here for the same reason: once the base destructor runs, the override is gone. The
  // manager must therefore outlive the beacon.
  ~DirectBeacon() override { SetActive(false); }

 private:
  void SendGUIStateCommand(const oxhelper::BCommand& command) override {
    manager_.HandleIpcCommand(std::make_shared<oxhelper::BCommand>(command));
  }
  CGUIStateManager& manager_;
};

TEST_F(GUIStatesTest, ObserversSeeOnlyTheFirstActivationAndTheLastDeactivation) {
  manager = std::make_shared<CGUIStateManager>(environment);
  auto observer = std::make_shared<RecordingState>(environment, 6);
  auto other = std::make_shared<RecordingState>(environment, 7);
  manager->AddState(observer);
  manager->AddState(other);
  manager->InitializeStates();

  auto first = std::make_unique<DirectBeacon>(*manager, 6);
  auto second = std::make_unique<DirectBeacon>(*manager, 6);
  // The count goes 0, 1, 2, 1 before anything runs. Only the step from 0 to 1 is an activation, so
  // the observer gets a single update.
  first.reset();
  Run();
  EXPECT_THAT(observer->seen, ElementsAre(true));
  EXPECT_EQ(manager->ActiveCount(6), 1);
  // The step from 1 to 0 brings the second update, this time inactive.
  second.reset();
  Run();
  EXPECT_THAT(observer->seen, ElementsAre(true, false));
  EXPECT_TRUE(other->seen.empty());

  // A deactivation with nothing active changes nothing.
  Handle(GuiStateCommand(6, false));
  EXPECT_EQ(manager->ActiveCount(6), 0);
  EXPECT_THAT(observer->seen, ElementsAre(true, false));
}

TEST_F(GUIStatesTest, OtherCommandTypesAreLoggedAndNotHandled) {
  MakeStatusLine();
  LogCapture log;
  EXPECT_FALSE(manager->HandleIpcCommand(std::make_shared<oxhelper::BCommand>(9, 1, nullptr)));
  EXPECT_TRUE(log.Contains(L"CGUIStateManager::HandleIPCCommand: Registered command 9 of class 1 without a handler", 300));
}

TEST_F(GUIStatesTest, TheTrayStateFollowsLabelBuddyAndTheMasterConnection) {
  struct Case {
    std::int32_t label, buddy;
    bool connecting;
    std::int32_t tray;
  };
  // Buddy state 3 wins over everything, even a running connection, and gives 3; buddy state 5 has
  // no effect. Next a connection in progress gives 1. Otherwise the label decides: 2 gives 0,
  // while 0 and the unknown 7 give 2.
  for (const Case& c : {Case{1, 3, true, 3}, Case{0, 0, false, 2}, Case{2, 0, false, 0}, Case{1, 0, true, 1},
                        Case{7, 0, false, 2}, Case{2, 5, false, 0}}) {
    SCOPED_TRACE(testing::Message() << c.label << " " << c.buddy << " " << c.connecting);
    // Each round gets a new manager, but the settings are shared, so both the label and the buddy
    // state are set again each time.
    manager = std::make_shared<CGUIStateManager>(environment);
    auto tray = std::make_shared<oxgui::CTrayIconState>(environment);
    manager->AddState(tray);
    manager->InitializeStates();
    Run();
    Set(keys::CGSIDLabelContent, c.label);
    Set(keys::CGSBuddyOnlineState, c.buddy);
    // With `connecting` false this switches off a state that is not on, so the tray value then
    // comes from the settings alone.
    Handle(GuiStateCommand(1, c.connecting));
    EXPECT_EQ(settings->GetInt(keys::CGSTrayState), c.tray);
    Handle(GuiStateCommand(1, false));
  }
}

TEST_F(GUIStatesTest, ProgressStatesTakePrecedenceInTheirOrder) {
  MakeStatusLine();
  Handle(GuiStateCommand(1, true));
  EXPECT_THAT(Status(), ElementsAre(L"1", L"Connecting to the master"));
  // State 8 outranks state 1, which stays active underneath and shows again as soon as 8 ends.
  Handle(GuiStateCommand(8, true));
  EXPECT_THAT(Status(), ElementsAre(L"1", L"Authenticating"));
  Handle(GuiStateCommand(8, false));
  EXPECT_THAT(Status(), ElementsAre(L"1", L"Connecting to the master"));
}

TEST_F(GUIStatesTest, AnErrorTextOutranksProgressAndAnInformationTextIsDiscarded) {
  MakeStatusLine();
  // Label content 1 makes "Ready" the fallback, so the end of the test can tell it from a text
  // that was kept.
  Set(keys::CGSIDLabelContent, std::int32_t{1});
  Handle(GuiStateCommand(2, true));
  Handle(StatusTextCommand(L"IDS_STATUS_TIMEDOUT", 2));
  EXPECT_THAT(Status(), ElementsAre(L"2", L"Timed out"));

  // Progress is still on, so the information text is not shown. It does replace the error text,
  // which is why the line returns to the progress of state 2.
  Handle(StatusTextCommand(L"IDS_STATUS_ENCRYPT_ACTIVATED", 0));
  EXPECT_THAT(Status(), ElementsAre(L"1", L"Connecting keep-alive"));
  // Discarded for good: with state 2 off the line follows the label.
  Handle(GuiStateCommand(2, false));
  EXPECT_THAT(Status(), ElementsAre(L"0", L"Ready"));
}

TEST_F(GUIStatesTest, WithoutProgressOrTextTheLineFollowsTheLabel) {
  MakeStatusLine();
  struct Case {
    std::int32_t label;
    std::vector<std::wstring> line;
  };
  // Content 0 is reported as an error, 1 and 2 as information. The unknown 5 gives an empty text
  // instead of leaving the line of the round before.
  for (const Case& c : {Case{0, {L"2", L"Not connected"}}, Case{1, {L"0", L"Ready"}},
                        Case{2, {L"0", L"Local network only"}}, Case{5, {L"0", L""}}}) {
    Set(keys::CGSIDLabelContent, c.label);
    Run();
    EXPECT_EQ(Status(), c.line) << c.label;
  }
}

TEST_F(GUIStatesTest, AnExplicitTextExpiresEightSecondsAfterTheLastOne) {
  MakeStatusLine();
  Set(keys::CGSIDLabelContent, std::int32_t{1});
  Run();
  Handle(StatusTextCommand(L"IDS_STATUS_TIMEDOUT", 2));
  // The first text, set at 0 s, would expire at 8 s. The second is set at 5 s and so lasts until
  // 13 s.
  clock->Advance(boost::posix_time::seconds(5));
  Handle(StatusTextCommand(L"IDS_STATUS_ENCRYPT_ACTIVATED", 0));
  // Now at 10 s, past the first text's end: if the second text had not restarted the time, the
  // line would already read "Ready".
  clock->Advance(boost::posix_time::seconds(5));
  Run();
  EXPECT_THAT(Status(), ElementsAre(L"0", L"Encrypted"));
  // Reaches 13 s, exactly 8 s after the second text.
  clock->Advance(boost::posix_time::seconds(3));
  Run();
  EXPECT_THAT(Status(), ElementsAre(L"0", L"Ready"));
}

TEST_F(GUIStatesTest, AnExpiryQueuedBeforeANewerTextLeavesTheNewerText) {
  MakeStatusLine();
  Set(keys::CGSIDLabelContent, std::int32_t{1});
  Handle(StatusTextCommand(L"IDS_STATUS_TIMEDOUT", 2));
  // The first text's expiry is queued, then the newer text arrives before it runs.
  clock->Advance(boost::posix_time::seconds(8));
  // Called directly so that the newer text is stored while the old expiry still waits in the
  // queue. That expiry must then see that its text has been replaced and leave the line alone.
  manager->GetStatusTextState()->SetStatusText(0, L"IDS_STATUS_ENCRYPT_ACTIVATED", {}, {});
  Run();
  EXPECT_THAT(Status(), ElementsAre(L"0", L"Encrypted"));
  // The newer text still has an expiry of its own, 8 s after it was set.
  clock->Advance(boost::posix_time::seconds(8));
  Run();
  EXPECT_THAT(Status(), ElementsAre(L"0", L"Ready"));
}

TEST_F(GUIStatesTest, AfterShutdownOrWithoutATimerATextStaysUntilReplaced) {
  struct Case {
    const char* name;
    bool shutDown;
    bool timerFails;
  };
  // The failing factory is not taken back, so its case has to come last.
  for (const Case& c : {Case{"shut down", true, false}, Case{"no timer", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.timerFails) {
      // The exception must not escape from setting the text: the text is shown all the same, and
      // the exception's message ends up in the log line checked below.
      environment.timers = [](boost::asio::io_context&) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
        throw std::runtime_error("no timers left");
      };
    }
    MakeStatusLine();
    Set(keys::CGSIDLabelContent, std::int32_t{1});
    if (c.shutDown) manager->ShutdownStates();
    LogCapture log;
    Handle(StatusTextCommand(L"IDS_STATUS_TIMEDOUT", 2));
    EXPECT_EQ(log.Contains(L"CStatusTextState::SetStatusText: expiry timer not armed: no timers left", 300),
              c.timerFails);
    // Far beyond the 8 s, so an expiry that was armed after all would have cleared the text.
    clock->Advance(boost::posix_time::seconds(60));
    Run();
    EXPECT_THAT(Status(), ElementsAre(L"2", L"Timed out"));
    Handle(StatusTextCommand(L"IDS_STATUS_ENCRYPT_ACTIVATED", 0));
    EXPECT_THAT(Status(), ElementsAre(L"0", L"Encrypted"));
  }
}

TEST_F(GUIStatesTest, StatusTextsAreFormattedWithTheirArguments) {
  struct Case {
    const wchar_t* id;
    std::wstring first, second, text;
    bool failure;
  };
  // Placeholders are positional, so "a" and "b" give "b then a". An empty first argument skips
  // formatting without an error, even if a second is given. Too many or too few arguments fail,
  // are logged and leave the text unformatted. An ID missing from the table is its own text, and
  // the stray % in IDS_50%_OFF then fails as a format.
  for (const Case& c : {Case{L"IDS_TEST_ONE_ARGUMENT", L"Ann", L"", L"Partner Ann", false},
                        Case{L"IDS_TEST_TWO_ARGUMENTS", L"a", L"b", L"b then a", false},
                        Case{L"IDS_TEST_TWO_ARGUMENTS", L"", L"b", L"%2% then %1%", false},
                        Case{L"IDS_TEST_ONE_ARGUMENT", L"Ann", L"Bob", L"Partner %1%", true},
                        Case{L"IDS_TEST_TWO_ARGUMENTS", L"a", L"", L"%2% then %1%", true},
                        Case{L"IDS_50%_OFF", L"x", L"", L"IDS_50%_OFF", true}}) {
    LogCapture log;
    // No manager is involved: the text is formatted by a static function.
    EXPECT_EQ(CStatusTextState::GetStatusMessageText(c.id, c.first, c.second), c.text) << c.id;
    EXPECT_EQ(log.Contains(L"CCGUIStateManager::GetStatusMessageText() exception: ", 300), c.failure) << c.id;
  }
}

TEST_F(GUIStatesTest, TheIdLabelContentFollowsLoginNetworkAndLan) {
  struct Case {
    bool loggedIn, lanOnly, network, directLan;
    std::int32_t content;
  };
  // Logged in without LAN-only gives 1, whatever the network says. LAN-only overrides the login: 2
  // with a network, 0 without. Not logged in, an available network gives 2 only if direct LAN is
  // on, otherwise 0.
  const Case cases[] = {{true, false, false, false, 1}, {false, false, true, true, 2}, {false, false, true, false, 0},
                        {true, true, true, false, 2},   {true, true, false, false, 0}, {true, false, true, true, 1}};
  for (const Case& c : cases) {
    manager = std::make_shared<CGUIStateManager>(environment);
    manager->AddState(std::make_shared<oxgui::CIDLabelContent>(environment));
    manager->InitializeStates();
    // All four settings are written in each round because the values of the round before remain.
    // The content is read only after Run, when the steps in between have settled.
    Set(ck::Is_Logged_In, c.loggedIn);
    Set(ck::LanOnly, c.lanOnly);
    Set(ck::NetworkAvail, c.network);
    Set(ck::General_DirectLAN, c.directLan);
    Run();
    EXPECT_EQ(settings->GetInt(keys::CGSIDLabelContent), c.content)
        << c.loggedIn << c.lanOnly << c.network << c.directLan;
  }
}

TEST_F(GUIStatesTest, ANewSessionIdAloneWritesTheContentAgainAndLogsBothLines) {
  manager = std::make_shared<CGUIStateManager>(environment);
  manager->AddState(std::make_shared<oxgui::CIDLabelContent>(environment));
  Set(ck::Is_Logged_In, true);
  Set(ck::NetworkAvail, true);
  // The settings are already there, so the content 1 has to come from the initialisation and not
  // from a change.
  manager->InitializeStates();
  Run();
  ASSERT_EQ(settings->GetInt(keys::CGSIDLabelContent), 1);

  int writes = 0;
  // Counts writes even when the value stays the same, which reading the setting could not show.
  // The connection is declared after `writes` and so ends before the counter it refers to.
  boost::signals2::scoped_connection counting = settings->ConnectModifySetFun(
      keys::CGSIDLabelContent, [&](const std::wstring&, const SettingsValue&, const auto&) {
        ++writes;
        return true;
      });
  LogCapture log;
  Set(ck::ClientIdOfSession, std::int32_t{123456789});
  Run();
  // The content was 1 and is 1 again, yet the new session ID must cause exactly one write.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(settings->GetInt(keys::CGSIDLabelContent), 1);
  EXPECT_TRUE(log.Contains(L"IDLabelContent::UpdateImpl() State changed: NetworkAvailable \"1\", LoggedIn \"1\", "
                           L"DirectLAN \"0\", OnlyLAN \"0\", MultiUser \"0\"",
                           70));
  EXPECT_TRUE(log.Contains(
      L"IDLabelContent::UpdateImpl() IDs changed: SessionID \"123456789\", TSUserID \"0\", ServerID \"0\"", 100));

  // An unsubscribed setting reaches it only through a subscribed one; nothing
  // changed, nothing is written.
  Set(ck::ClientIDOfTSUser, std::int32_t{5});
  Run();
  EXPECT_EQ(writes, 1);
}

// Counts updates that ran while another one of the same state was running.
class OverlapState : public oxgui::CGUIState {
 public:
  using CGUIState::CGUIState;
  void Initialize(CGUIStateManager&) override {}
  std::atomic<int> overlaps{0};
  std::atomic<int> updates{0};

 protected:
  void UpdateImpl() override {
    // exchange() returns the earlier value, so true means that another update has entered and not
    // yet left.
    if (inside_.exchange(true)) ++overlaps;
    // Stretches each update, so that two running side by side would have time to meet.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    ++updates;
    inside_ = false;
  }

 private:
  std::atomic<bool> inside_{false};
};

TEST_F(GUIStatesTest, UpdatesOfOneStateNeverOverlapOnAServiceOfManyThreads) {
  auto state = std::make_shared<OverlapState>(environment);
  // All 400 updates are queued before a thread starts, because run() returns as soon as it finds
  // no work left. Even numbers switch the state on and odd ones off, so the last, 399, leaves it
  // inactive with the value 399.
  for (int i = 0; i < 400; ++i) state->SetState(1, i, i % 2 == 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  for (auto& thread : threads) thread.join();
  // Every change gets an update of its own; changes queued together are not merged into one.
  EXPECT_EQ(state->updates, 400);
  EXPECT_EQ(state->overlaps, 0);
  EXPECT_FALSE(state->GetState(1).active);
  EXPECT_EQ(state->GetState(1).value, 399);
}

TEST_F(GUIStatesTest, TheApplicationsOrderWiresAllThreeStates) {
  Set(ck::Is_Logged_In, true);
  Set(ck::NetworkAvail, true);
  // Works without an endpoint, because the commands are handed to the manager directly.
  manager = oxgui::CreateGUIStates(nullptr, environment);
  Run();
  // Login gives label content 1, from which follow "Ready" on the status line and 0 for the tray.
  EXPECT_EQ(settings->GetInt(keys::CGSIDLabelContent), 1);
  EXPECT_THAT(Status(), ElementsAre(L"0", L"Ready"));
  EXPECT_EQ(settings->GetInt(keys::CGSTrayState), 0);
  Handle(GuiStateCommand(1, true));
  EXPECT_EQ(settings->GetInt(keys::CGSTrayState), 1);
  EXPECT_THAT(Status(), ElementsAre(L"1", L"Connecting to the master"));
  // The label falls to 0 although the network is still available. Once state 1 is off too, the
  // line and the tray follow the label again, with "Not connected" and 2.
  Set(ck::Is_Logged_In, false);
  Handle(GuiStateCommand(1, false));
  EXPECT_EQ(settings->GetInt(keys::CGSIDLabelContent), 0);
  EXPECT_THAT(Status(), ElementsAre(L"2", L"Not connected"));
  EXPECT_EQ(settings->GetInt(keys::CGSTrayState), 2);
}

}  // namespace

}  // namespace oxtest::gui_states_test
