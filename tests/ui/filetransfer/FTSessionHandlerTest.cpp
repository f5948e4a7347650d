/*
 * Checks how a session handler makes, replaces and drops its active session, and what observers
 * and the operations side hear meanwhile. The session tests build handlers of their own, so they
 * leave no session on the shared one, and they read the recorded messages to tell what was sent.
 * The remaining tests cover the one-time creation of the shared handler, the notices of the
 * recording operations class, which arrive when the main queue runs, and the reading of the system
 * version from a device profile that has to be put back afterwards.
 */
#include "ui/filetransfer/FTSessionHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"
#include "ui/filetransfer/FTRemoteFilesManipulator.h"
#include "ui/filetransfer/FTSession.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxtest::ft_session_handler_test {

namespace {

using oxgui::FTSession;
using oxgui::FTSessionHandler;

TEST(FTSessionHandlerTest, ObserversSeeACompleteSessionAndClosingSendsNothingToTheOperations) {
  auto handler = std::make_shared<FTSessionHandler>();
  EXPECT_EQ(handler->activeSession(), nullptr);
  ASSERT_NE(handler->progressDialogHandler(), nullptr);
  EXPECT_EQ(handler->progressDialogHandler()->fileTransferOperations(), nullptr);

  // What an observer finds when it is told.
  std::vector<std::shared_ptr<oxgui::FTOperations>> seen;
  // The block writes to seen by reference, so seen is declared before this helper and outlives it.
  oxgui::KVOControllerHelper kvo;
  kvo.observe(handler, FTSessionHandler::kActiveSessionKey, oxgui::KVOControllerHelper::kOptionNew,
              [&](FTSessionHandler& h) {
                // Reads the operations through the session at the moment of the call: a session
                // announced before it had its operations would be written down as null, just like
                // no session at all.
                seen.push_back(h.activeSession() ? h.activeSession()->filetransferOperations() : nullptr);
              });

  // No session yet: closing leaves it empty and sends nothing anywhere.
  handler->closeSession();
  EXPECT_EQ(handler->activeSession(), nullptr);
  // Closing with nothing open still tells observers once, and they find no session.
  EXPECT_EQ(seen, (std::vector<std::shared_ptr<oxgui::FTOperations>>{nullptr}));
  seen.clear();

  auto first = std::make_shared<RecordingFTOperations>();
  handler->startSession(first);
  ASSERT_NE(handler->activeSession(), nullptr);
  EXPECT_EQ(handler->activeSession()->filetransferOperations(), first);
  EXPECT_EQ(seen, (std::vector<std::shared_ptr<oxgui::FTOperations>>{first}));
  // Holding the old session keeps it alive past its replacement, so the comparison below is
  // between two live objects and cannot be fooled by a reused address.
  const std::shared_ptr<FTSession> firstSession = handler->activeSession();

  // A second session replaces the first without closing it.
  auto second = std::make_shared<RecordingFTOperations>();
  handler->startSession(second);
  EXPECT_NE(handler->activeSession(), firstSession);
  EXPECT_EQ(handler->activeSession()->filetransferOperations(), second);
  // An empty list here means that replacing the session sent no "closeSession" to the first
  // operations object.
  EXPECT_TRUE(first->messages().empty());

  handler->closeSession();
  EXPECT_EQ(handler->activeSession(), nullptr);
  // One entry for each step: first start, second start, close. The replacement goes straight from
  // first to second, with no null between them for an observer to mistake for an end.
  EXPECT_EQ(seen, (std::vector<std::shared_ptr<oxgui::FTOperations>>{first, second, nullptr}));
  EXPECT_TRUE(second->messages().empty());

  // A list that kept the old session still reaches its operations object.
  firstSession->closeSession();
  // Closing through the session itself sends the message, while the handler's closeSession above
  // only let go of its session. Code that wants the operations side told has to call the session.
  EXPECT_EQ(first->Take(), std::vector<std::string>{"closeSession"});
  EXPECT_TRUE(second->messages().empty());
}

TEST(FTSessionHandlerTest, TheDefaultHandlerIsMadeOnceEvenWhenAskedFromSeveralThreadsAtOnce) {
  // Sized before the threads start and not resized after, so each thread can write its own element
  // without a lock.
  std::vector<std::shared_ptr<FTSessionHandler>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&got, i] { got[i] = FTSessionHandler::defaultHandler(); });
  }
  for (std::thread& thread : threads) thread.join();
  // Equal pointers collapse into one element, so a size of 1 means the eight threads got the same
  // handler. Eight nulls would collapse too, hence the separate check for null.
  const std::set<std::shared_ptr<FTSessionHandler>> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
  EXPECT_EQ(FTSessionHandler::defaultHandler(), *distinct.begin());
}

TEST(FTSessionHandlerTest, TheClipboardBarOfAPartnerListKeepsItsSession) {
  auto handler = std::make_shared<FTSessionHandler>();
  auto operations = std::make_shared<RecordingFTOperations>();
  handler->startSession(operations);
  const std::shared_ptr<FTSession> session = handler->activeSession();
  auto clipboard = std::make_shared<oxgui::FTClipboard>();
  const auto bar = std::make_shared<oxgui::FTRemoteClipboardViewModel>(clipboard, session);
  // The handler lets go of the session here. The bar, and the manipulator reached through its
  // session, must still lead to the same operations object.
  handler->closeSession();
  EXPECT_EQ(bar->session(), session);
  EXPECT_EQ(bar->session()->filetransferOperations(), operations);
  ASSERT_TRUE(bar->session()->remoteFilesManipulator());
  EXPECT_EQ(bar->session()->remoteFilesManipulator()->fileTransferOperations(), operations);
}

TEST(FTSessionHandlerTest, TheRecordingOperationsPostTheirNoticesOnTheMainQueue) {
  std::vector<std::string> received;
  oxplatform::ObservationGroup observers;
  observers.Observe(oxgui::kFTRecFolderNotification, nullptr, [&](const oxplatform::Notification& notification) {
    // The count is 0 or 1, so the line shows whether the notice carried the key at all: a nil
    // listing is posted without it and gives "FTRecFolderV2 0".
    received.push_back(std::string(notification.name) + " " +
                       std::to_string(notification.userInfo.count(oxgui::kFTRecFolderKey)));
  });
  observers.Observe(oxgui::kFTReceivedNewFolderNotification, nullptr,
                [&](const oxplatform::Notification& notification) {
                  // A missing key or a value that is no string is written as "-", so a wrong
                  // notice shows up in the comparison instead of dereferencing nothing.
                  const auto found = notification.userInfo.find(oxgui::kFTReceivedNewFolderNotificationKey);
                  received.push_back(std::string(notification.name) + " " +
                                     (found != notification.userInfo.end() && found->second.AsString()
                                          ? *found->second.AsString()
                                          : std::string("-")));
                });
  RecordingFTOperations::PostFolderListing(oxplatform::Object());
  RecordingFTOperations::PostNewFolder("C:\\Data\\New");
  // Both posts have only been queued at this point. An observer called directly from the post
  // would already have added a line.
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return received.size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(received, (std::vector<std::string>{"FTRecFolderV2 0", "FTReceivedNewFolderNotification C:\\Data\\New"}));
}

TEST(GetSystemMajorVersionTest, TheVersionUpToItsFirstDotReadAsANumber) {
  struct Case {
    const char* version;
    int major;
  };
  // Digits are read from the front and reading stops at the first other character: "12abc.1" gives
  // 12, and "x1" gives 0 because it has no leading digit. A leading blank is skipped, and a number
  // too large for an int stops at 2147483647, the largest 32-bit value.
  const std::vector<Case> cases = {{"9.3.2", 9},  {"10", 10},  {"x1", 0},        {"", 0},
                                   {"11.0", 11}, {" 7.1", 7}, {"12abc.1", 12}, {"99999999999.1", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Starts from the profile in force and changes the version alone, so the other device values
    // stay as they were.
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = c.version;
    oxplatform::SetDeviceProfile(profile);
    EXPECT_EQ(oxgui::GetSystemMajorVersion(), c.major);
  }
  // The profile is shared by the whole process. The loop uses EXPECT rather than ASSERT, so a
  // failed case does not return early and skip this reset.
  oxplatform::ResetDeviceProfile();
}

}  // namespace
}  // namespace oxtest::ft_session_handler_test
