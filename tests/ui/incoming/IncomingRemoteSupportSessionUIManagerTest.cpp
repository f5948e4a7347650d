/*
 * Checks that the manager makes one controller for each registered incoming session, opens its
 * panel on a running state and removes it at the end. Registrations and state changes are fired on
 * a separate thread, and the main queue is then pumped so that their effects are there before
 * anything is checked. Panels and sessions write to one shared journal, whose lines show what
 * happened and in what order.
 */
#include "ui/incoming/IncomingRemoteSupportSessionUIManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gui/services/MainThreadCallSetup.h"
#include "platform/MainQueue.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"

namespace oxtest::incoming_remote_support_session_ui_manager_test {

using oxgui::IncomingRemoteSupportSessionUIManager;

class IncomingRemoteSupportSessionUIManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxgui::InstallMainThreadCall();
    manager_ = IncomingRemoteSupportSessionUIManager::initWithSessionManager(
        sessions_, {}, RecordingPanelMaker(journal_));
  }
  void TearDown() override {
    // The manager goes before the last pump, so work still queued runs without it. The main thread
    // call is reset last, once that work is done.
    manager_.reset();
    driver_.Pump();
    oxgui::ResetMainThreadCall();
  }
  // The session manager registers an incoming session on one of its threads.
  void Incoming(std::int32_t id) {
    // The block uses id by reference, which holds because the thread is joined before this method
    // returns. Joining also means the signal has been handled on that thread before the queue is
    // pumped.
    std::thread network([&] { sessions_->signal(std::make_shared<RecordingIncomingEntry>(id, journal_)); });
    network.join();
    driver_.Pump();
  }
  // The hub's state notification, posted on the thread that fired the event.
  void State(std::int32_t id, std::int32_t state) {
    std::thread network([&] {
      oxplatform::NotificationCenter::DefaultCenter().PostNotification(
          "OXEventStatefulSessionStateChangedNotification", nullptr,
          {{"OXSessionID", oxplatform::Number::WithInt(id)},
           {"StatefulSessionState", oxplatform::Number::WithInt(state)}});
    });
    network.join();
    driver_.Pump();
  }

  UiDriver driver_;
  SessionJournal journal_;
  std::shared_ptr<RecordingSessionManager> sessions_ = std::make_shared<RecordingSessionManager>();
  std::shared_ptr<IncomingRemoteSupportSessionUIManager> manager_;
};

TEST_F(IncomingRemoteSupportSessionUIManagerTest, OnePanelPerSessionOpenedOnceAndClosedWhenItEnds) {
  Incoming(7);
  ASSERT_NE(manager_->ControllerFor(7), nullptr);
  // Registration alone makes the controller and asks the session; the panel waits for a state
  // change.
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"asked"}));
  State(7, 2);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"panel for 7", "open 1"}));
  // Every session passes through 4 after 2: no second panel, no second screen.
  State(7, 4);
  State(7, 16);
  // Session 8 was not registered, so its end must not touch the panel of session 7.
  State(8, 32);
  EXPECT_TRUE(journal_.Take().empty());
  EXPECT_NE(manager_->ControllerFor(7), nullptr);
  State(7, 32);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"close 1"}));
  EXPECT_EQ(manager_->ControllerFor(7), nullptr);
  EXPECT_EQ(manager_->ControllerCount(), 0u);
}

TEST_F(IncomingRemoteSupportSessionUIManagerTest, RunningFirstOpensAndEndingWithoutAPanelStillRemoves) {
  Incoming(3);
  Incoming(4);
  journal_.Take();
  // State 4 arrives first here and opens the panel by itself; the 2 after it must not open
  // another.
  State(3, 4);
  State(3, 2);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"panel for 3", "open 1"}));
  // Session 4 has no panel, so there is nothing to close, but its controller still has to go.
  State(4, 32);
  EXPECT_TRUE(journal_.Take().empty());
  EXPECT_EQ(manager_->ControllerFor(4), nullptr);
  EXPECT_NE(manager_->ControllerFor(3), nullptr);
}

TEST_F(IncomingRemoteSupportSessionUIManagerTest, AGoneManagerNeitherMakesControllersNorHearsStates) {
  Incoming(5);
  journal_.Take();
  // Held weakly, so the test itself does not keep the controller alive; it expires below only if
  // nothing else owns it once the manager is gone.
  std::weak_ptr<oxgui::IncomingRemoteSupportSessionUIController> controller = manager_->ControllerFor(5);
  manager_.reset();
  EXPECT_TRUE(controller.expired());
  // The manager's connection to the signal has to end with it, otherwise the next session would
  // call into a destroyed object.
  EXPECT_EQ(sessions_->signal.num_slots(), 0u);
  Incoming(6);
  State(5, 2);
  EXPECT_TRUE(journal_.Take().empty());
}

}  // namespace oxtest::incoming_remote_support_session_ui_manager_test
