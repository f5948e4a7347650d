/*
 * Checks how transfer callbacks turn into chat lines, which are sent as events through a hub, and
 * into platform notifications. The fixture subscribes to the hub and records each line with its
 * session, while a recording service collects the notifications. Tests build a handler from these
 * collaborators, call it with a prepared transfer progress and compare what was recorded. Requests
 * for permission take another path: they are answered through a callback and leave the chat
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/TransferDirection.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerGUIHandleriOS.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "tests/datatransceiver/files/SizedFile.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"

namespace oxtest::datatransceiver {
namespace {

using oxdatatransceiver::ClassicalFileTransferServerGUIHandleriOS;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::FileGroups;
using oxdatatransceiver::FileTransferProgress;
using oxdatatransceiver::TransferDirection;

// The session the handlers of these tests serve.
constexpr std::int32_t kServerGuiHandlerSession = 37;

// The defaulted comparison lets a test compare whole lists, so an extra line fails it as much as a
// wrong one.
struct ServerGuiHandlerLine {
  std::int32_t kind;
  std::wstring text;
  std::wstring path;
  bool operator==(const ServerGuiHandlerLine&) const = default;
};

class ClassicalFileTransferServerGUIHandleriOSTest : public ::testing::Test {
 protected:
  ClassicalFileTransferServerGUIHandleriOSTest() {
    // The callback uses `mutex`, `lines` and `sessions`, all of which are initialised before the
    // constructor body runs, so an event can be handled as soon as the connection exists.
    connection = hub->ConnectEvent(oxshared::EventRemoteSupportMessage,
                                   [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
                                     // One lock covers both lists, so they stay in step. A line
                                     // without a session id is recorded as -1, which then fails
                                     // the comparison with the session expected.
                                     std::lock_guard lock(mutex);
                                     // Every line names its session.
                                     sessions.push_back(p->HasValue(oxshared::EventParam::SessionId)
                                                            ? p->GetInt(oxshared::EventParam::SessionId)
                                                            : -1);
                                     lines.push_back({p->GetInt(oxshared::EventParam::MessageKind),
                                                      p->GetString(oxshared::EventParam::MessageText),
                                                      p->GetString(oxshared::EventParam::MessageAction)});
                                   });
  }

  // The collaborators capture the fixture by `this`, so a handler must not outlive the test that
  // made it. Passing false supplies a null notification service.
  ClassicalFileTransferServerGUIHandleriOS Handler(bool withNotifications = true) {
    ClassicalFileTransferServerGUIHandleriOS::Collaborators collaborators;
    collaborators.hub = [this] { return hub; };
    collaborators.sessionId = kServerGuiHandlerSession;
    if (withNotifications) {
      collaborators.notifications = [this] { return std::static_pointer_cast<oxshared::IPlatformNotifications>(notifications); };
    } else {
      collaborators.notifications = [] { return std::shared_ptr<oxshared::IPlatformNotifications>(); };
    }
    // Any id other than the one for received files gives "Sent:", so a wrong id shows up as the
    // wrong word in the line.
    collaborators.localized = [](const std::wstring& id) { return id == L"IDS_FILE_RECEIVED" ? L"Received:" : L"Sent:"; };
    return ClassicalFileTransferServerGUIHandleriOS(collaborators);
  }

  // A transfer whose current file is the name given, under /home/u/Documents.
  static std::shared_ptr<FileTransferProgress> Progress(TransferDirection direction, const std::string& name) {
    auto groups = std::make_shared<FileGroups>();
    groups->AddFileGroup(std::make_shared<FileGroup>(
        "/home/u/Documents", std::vector<std::shared_ptr<oxdatatransceiver::File>>{SizedFile(name, 10)}));
    auto progress = FileTransferProgress::Factory(1, groups, direction, {});
    // The group holds a single file, so 0 is its only valid index.
    progress->SetCurrentFileIndex(0);
    return progress;
  }

  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<ServerGuiHandlerLine> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }

  std::shared_ptr<oxshared::CEventHub> hub = std::make_shared<oxshared::CEventHub>();
  std::shared_ptr<RecordingPlatformNotifications> notifications = std::make_shared<RecordingPlatformNotifications>();
  std::mutex mutex;
  std::vector<ServerGuiHandlerLine> lines;
  std::vector<std::int32_t> sessions;
  // Declared last and therefore destroyed first: the subscription ends before the lists and the
  // mutex that its callback uses are gone.
  boost::signals2::scoped_connection connection;
};

TEST_F(ClassicalFileTransferServerGUIHandleriOSTest, AReceivedFileBecomesAChatLineAndANotification) {
  ClassicalFileTransferServerGUIHandleriOS handler = Handler();
  const auto progress = Progress(TransferDirection::Receiving, "dir/photo.png");
  const std::wstring path = L"/home/u/Documents/dir/photo.png";
  // Of the nine statuses only one yields a line, and the calls further down show that it is 8. The
  // line carries the full path including "dir/", while the notification names only the last
  // element, "photo.png".
  for (std::int32_t status = 1; status <= 9; ++status) handler.OnTransferStatus(status, progress, 0);
  EXPECT_EQ(Lines(), (std::vector<ServerGuiHandlerLine>{{3, L"Received:", path}}));
  EXPECT_EQ(notifications->Notices(),
            (std::vector<RecordingPlatformNotifications::Notice>{{L"Received: photo.png", 0}}));

  // A sending transfer's status 8 shows nothing.
  handler.OnTransferStatus(8, Progress(TransferDirection::Sending, "dir/photo.png"), 0);
  EXPECT_EQ(Lines().size(), 1u);
  // Without a notification service the line still comes.
  Handler(false).OnTransferStatus(8, progress, 0);
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_EQ(notifications->Notices().size(), 1u);
  // Taken only after the last call of `Lines()`, which locks the same mutex; a `std::mutex` must
  // not be locked twice by one thread.
  std::lock_guard lock(mutex);
  // The parentheses matter: they make two elements of 37, one for each line, where braces would
  // make a list of 2 and 37.
  EXPECT_EQ(sessions, std::vector<std::int32_t>(2, kServerGuiHandlerSession));
}

TEST_F(ClassicalFileTransferServerGUIHandleriOSTest, ASentFileBecomesAChatLineAndAReceivedOneAddsNoEmptyLine) {
  ClassicalFileTransferServerGUIHandleriOS handler = Handler();
  // The text of a sent file contains its name and has kind 0; the line for a received file has
  // kind 3 and leaves the name to the path.
  handler.OnFileCompleted(Progress(TransferDirection::Sending, "notes.txt"), "", "", 0);
  // Each received file completing: no blank line in the chat.
  handler.OnFileCompleted(Progress(TransferDirection::Receiving, "photo.png"), "", "", 0);
  EXPECT_EQ(Lines(),
            (std::vector<ServerGuiHandlerLine>{{0, L"Sent: notes.txt", L"/home/u/Documents/notes.txt"}}));
  // Completing a file raises no notification in either direction; in these tests the notice comes
  // from the transfer status.
  EXPECT_TRUE(notifications->Notices().empty());
  std::lock_guard lock(mutex);
  EXPECT_EQ(sessions, std::vector<std::int32_t>{kServerGuiHandlerSession});
}

TEST_F(ClassicalFileTransferServerGUIHandleriOSTest, TheNameIsTheLastElementOfThePath) {
  struct Case {
    std::string name;
    std::string last;
  };
  // A trailing slash gives "." and not an empty string or "dir"; only an empty path gives an empty
  // name.
  const std::vector<Case> cases = {
      {"photo.png", "photo.png"}, {"dir/photo.png", "photo.png"}, {"a/b/c", "c"}, {"dir/", "."}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(ClassicalFileTransferServerGUIHandleriOS::LastNameElement(c.name), c.last) << c.name;
}

TEST_F(ClassicalFileTransferServerGUIHandleriOSTest, EveryQueryIsRefusedAtOnce) {
  ClassicalFileTransferServerGUIHandleriOS handler = Handler();
  std::vector<std::int32_t> answers;
  // The callback stores into a local list, which is compared straight after the calls without any
  // waiting. A handler that answered later or from elsewhere would leave the list short.
  const auto answer = [&](std::int32_t response) { answers.push_back(response); };
  handler.QueryIncomingTransfer({"a"}, "/t", answer);
  handler.QueryOutgoingTransfer({"a"}, "/s", answer);
  handler.QueryDelete({"a"}, "/p", answer);
  handler.QueryRename("/a", "/b", answer);
  handler.QueryCreateDirectory("/d", answer);
  // Five requests give five answers, each a refusal, so a partner's request is not left open
  // waiting for a user.
  EXPECT_EQ(answers, std::vector<std::int32_t>(5, ClassicalFileTransferServerGUIHandleriOS::kRefused));
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace oxtest::datatransceiver
