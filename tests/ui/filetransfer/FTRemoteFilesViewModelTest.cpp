/*
 * Drives remote folder lists against a recording operations object and compares what they show and
 * send with literal text. Creating a list already sends a request for its folder, so tests call
 * Take() to read or discard that message before the step they measure. Listings and new-folder
 * notices are posted separately from those requests, and the main queue is drained before results
 * are checked. The lists in a test share one session and one clipboard, so acting through one list
 * affects what the next one has to send.
 */
#include "ui/filetransfer/FTRemoteFilesViewModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "tests/ui/filetransfer/ObservationRecord.h"
#include "tests/ui/filetransfer/PartnerListing.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/bridges/SharedPointerContainer.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"
#include "ui/filetransfer/FTRemoteFilesManipulator.h"
#include "ui/filetransfer/FTSession.h"

namespace oxtest::ft_remote_files_view_model_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTElement;
using oxgui::FTRemoteFilesViewModel;
using oxgui::FTSession;
using oxgui::FTURL;
using Messages = std::vector<std::string>;

using Entry = PartnerEntry;

// Drains the main queue after posting, so the rows and refresh counts can be checked as soon as
// this returns.
void Deliver(const std::string& basePath, const std::vector<Entry>& entries) {
  RecordingFTOperations::PostFolderListing(PartnerListing(basePath, entries));
  oxplatform::RunMainQueueUntilIdle();
}

// The path goes out exactly as given, which lets callers try both kinds of separator.
void DeliverNewFolder(const std::string& path) {
  RecordingFTOperations::PostNewFolder(path);
  oxplatform::RunMainQueueUntilIdle();
}

// The rows as "name/kind/size path".
std::vector<std::string> Rows(const FTRemoteFilesViewModel& model) {
  // The kind is printed as the enum's number. In the expectations below a "dir" entry gives 0,
  // "special" 1, "root" 3, and "file" or an entry without a kind 4. A 3-byte b.txt in C:/Data
  // would read "b.txt/4/3 C:/Data/b.txt".
  std::vector<std::string> rows;
  for (const auto& element : model.fileList()) {
    rows.push_back(element->fileName() + "/" + std::to_string(element->fileType()) + "/" +
                   std::to_string(element->size()) + " " + element->url()->path());
  }
  return rows;
}

std::shared_ptr<FTElement> RemoteFolder(const std::string& path) {
  return FTElement::elementWithRemotePath(FTURL::remoteURLWithPath(path), FTElement::kFolder, 0);
}

class FTRemoteFilesViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The translation state is global, so it is reset before the main bundle is set and again in
    // TearDown; otherwise one test's bundle would carry over into the next.
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    operations = std::make_shared<RecordingFTOperations>();
    session = std::make_shared<FTSession>(operations);
    clipboard = std::make_shared<FTClipboard>();
  }
  void TearDown() override {
    // Runs whatever the test left queued while the fixture's objects still exist, so it can't run
    // during a later test.
    oxplatform::RunMainQueueUntilIdle();
    oxhelper::ResetTranslationForTesting();
  }
  // Construction sends the folder's listing request at once. The refresh callback keeps the raw
  // counter pointer, so the counter has to outlive any delivery that can still reach the model.
  std::shared_ptr<FTRemoteFilesViewModel> Folder(const std::string& path, int* refreshes = nullptr) {
    auto model = FTRemoteFilesViewModel::initWithPath(RemoteFolder(path), session, clipboard);
    if (refreshes) model->registerForListRefresh([refreshes] { ++*refreshes; });
    return model;
  }

  std::shared_ptr<RecordingFTOperations> operations;
  std::shared_ptr<FTSession> session;
  std::shared_ptr<FTClipboard> clipboard;
};

TEST_F(FTRemoteFilesViewModelTest, TheRootListAsksForTheRootAndShowsDrivesAndFoldersSortedWithoutNonNames) {
  auto root = FTRemoteFilesViewModel::initRootWithSession(session, clipboard);
  // The root's path is the empty string, which is why two spaces stand before the 0.
  EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest:  0"});
  EXPECT_EQ(root->folderName(), oxhelper::TLC("IDS_FT_STRING_REMOTEMACHINE")->ToUtf8());
  // The check above would also pass if both sides were the bare key; this one shows that a real
  // text was found.
  EXPECT_NE(root->folderName(), "IDS_FT_STRING_REMOTEMACHINE");
  EXPECT_EQ(root->directory()->fileType(), FTElement::kRemoteRoot);
  EXPECT_FALSE(root->canEdit());
  EXPECT_TRUE(root->hasSession());
  EXPECT_TRUE(root->showActions());
  int refreshes = 0;
  root->registerForListRefresh([&] { ++refreshes; });

  // Thirteen entries go in and seven rows come out. The empty name, ".", "..", "//" and the two
  // whose last part is a dot name are dropped, while "a\b" stays as name "b" with path "a/b".
  Deliver("", {{"gamma", "file", 7},
               {"C:", "root", 99},
               {"beta", "dir", 5},
               {"Docs", "special"},
               {"Alpha"},
               {"//", "dir"},
               {"a\\b", "dir"},
               {"/", "root"},
               {"", "dir"},
               {".", "dir"},
               {"..", "dir"},
               {"x\\..", "dir"},
               {"y/.", "dir"}});
  EXPECT_EQ(refreshes, 1);
  // Sorting is by name without regard to case and doesn't group by kind, so the file "Alpha" comes
  // before the folder "b". Sizes survive for files alone: gamma keeps its 7, but beta's 5 and the
  // 99 of C: become 0.
  EXPECT_EQ(Rows(*root), (std::vector<std::string>{"//3/0 /", "Alpha/4/0 Alpha", "b/0/0 a/b", "beta/0/0 beta",
                                                   "C:/3/0 C:", "Docs/1/0 Docs", "gamma/4/7 gamma"}));
  // An empty listing empties the list.
  Deliver("", {});
  EXPECT_EQ(refreshes, 2);
  EXPECT_TRUE(Rows(*root).empty());
}

TEST_F(FTRemoteFilesViewModelTest, AListingFillsOnlyTheListOfItsBasePath) {
  int rootRefreshes = 0;
  int dataRefreshes = 0;
  int driveRefreshes = 0;
  auto root = FTRemoteFilesViewModel::initRootWithSession(session, clipboard);
  root->registerForListRefresh([&] { ++rootRefreshes; });
  auto data = Folder("C:/Data", &dataRefreshes);
  auto drive = Folder("C:", &driveRefreshes);
  EXPECT_EQ(data->folderName(), "Data");
  EXPECT_TRUE(data->canEdit());
  EXPECT_EQ(operations->Take(), (Messages{"requestDirWithPath:isInitialRequest:  0",
                                          "requestDirWithPath:isInitialRequest: C:/Data 0",
                                          "requestDirWithPath:isInitialRequest: C: 0"}));
  struct Case {
    std::string basePath;
    int root, data, drive;
  };
  // A trailing slash is the one difference that still matches: "C:/Data/" reaches the same list as
  // "C:/Data", while backslashes or another letter case reach none. "\xFF" is not valid UTF-8, and
  // a failed decoding must not end up as the empty path, which belongs to the root.
  const Case cases[] = {
      {"C:/Data", 0, 1, 0},
      {"C:/Data/", 0, 1, 0},
      {"C:\\Data", 0, 0, 0},  // the base path is compared as it comes
      {"c:/data", 0, 0, 0},
      {"C:", 0, 0, 1},
      {"\xFF", 0, 0, 0},  // no text: not the root's either
      {"", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basePath);
    // Zeroed for each case, so the expected numbers count the refreshes of a single delivery.
    rootRefreshes = dataRefreshes = driveRefreshes = 0;
    Deliver(c.basePath, {{"f"}});
    EXPECT_EQ(rootRefreshes, c.root);
    EXPECT_EQ(dataRefreshes, c.data);
    EXPECT_EQ(driveRefreshes, c.drive);
  }
  // Two of the cases matched this list, yet it holds one "f": a listing replaces the rows and
  // doesn't append to them.
  EXPECT_EQ(Rows(*data), std::vector<std::string>{"f/4/0 C:/Data/f"});

  // A notice without the key, or whose box holds nothing, changes nothing.
  dataRefreshes = 0;
  RecordingFTOperations::PostFolderListing(oxplatform::Object());
  RecordingFTOperations::PostFolderListing(oxplatform::Object(oxgui::SharedPointerContainer::sharedPointerContainer()));
  // A plain string in place of the box is ignored as well, even though its text is this list's own
  // path.
  RecordingFTOperations::PostFolderListing(oxplatform::Object("C:/Data"));
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(dataRefreshes, 0);
  EXPECT_EQ(Rows(*data), std::vector<std::string>{"f/4/0 C:/Data/f"});
}

TEST_F(FTRemoteFilesViewModelTest, ANewFolderIsAddedOnceToTheListOfItsParent) {
  int refreshes = 0;
  auto data = Folder("C:/Data", &refreshes);
  auto other = Folder("C:/Other");
  Deliver("C:/Data", {{"zeta"}, {"alpha"}});
  // The listing itself caused a refresh, which must not count towards the cases.
  refreshes = 0;
  struct Case {
    std::string path;
    int refreshes;
  };
  // The cases run in order on the same list, so the first adds New and the next two find it there.
  // Unlike a listing's base path, a new folder's path may use either separator: "C:\Data\New" and
  // "C:/Data/New" are the same folder. Dot names, a deeper folder and another drive add nothing.
  const Case cases[] = {
      {"C:\\Data\\New", 1},
      {"C:\\Data\\New", 0},  // already listed
      {"C:/Data/New", 0},
      {"C:\\Data\\..", 0},
      {"C:\\Data\\.", 0},
      {"C:\\Data\\Sub\\Deeper", 0},
      {"D:\\Data\\x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    refreshes = 0;
    DeliverNewFolder(c.path);
    EXPECT_EQ(refreshes, c.refreshes);
  }
  // The new row is put in its sorted place between alpha and zeta, not at the end, and its path
  // has forward slashes although the notice used backslashes.
  EXPECT_EQ(Rows(*data), (std::vector<std::string>{"alpha/4/0 C:/Data/alpha", "New/0/0 C:/Data/New",
                                                   "zeta/4/0 C:/Data/zeta"}));
  EXPECT_TRUE(Rows(*other).empty());
}

TEST_F(FTRemoteFilesViewModelTest, RowsAndTheirModels) {
  auto data = Folder("C:/Data");
  // Sorting fixes the indexes used below: 0 is b.txt, 1 drive, 2 special and 3 sub. Index 4 is the
  // first one past the end.
  Deliver("C:/Data", {{"sub", "dir"}, {"b.txt", "file", 3}, {"drive", "root"}, {"special", "special"}});
  operations->Take();
  struct Case {
    std::size_t index;
    bool editable;
  };
  // Ordinary files and folders can be edited, drives and special folders can't, and an index out
  // of range answers false instead of failing.
  const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {99, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(data->isItemEditableAtIndex(c.index), c.editable);
  }
  EXPECT_FALSE(data->getElementAtIndex(4));
  EXPECT_FALSE(data->getFilesListViewModelAtIndex(4));
  EXPECT_FALSE(data->getRenameViewModelAtIndex(4));
  // Row 0 is a valid file and still gives no document model, so this null doesn't come from the
  // range check.
  EXPECT_FALSE(data->getDocumentViewModelAtIndex(0));

  const auto row = data->getElementAtIndex(0);
  EXPECT_EQ(row->fileName(), "b.txt");
  EXPECT_EQ(row->fileSize(), 3u);
  EXPECT_EQ(row->clipboard(), clipboard);

  // The child list takes over the session and clipboard of its parent and immediately asks for its
  // own folder, which makes C:/Data/sub the folder requested last.
  const auto sub = std::dynamic_pointer_cast<FTRemoteFilesViewModel>(data->getFilesListViewModelAtIndex(3));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->session(), session);
  EXPECT_EQ(sub->clipboard(), clipboard);
  EXPECT_EQ(sub->folderName(), "sub");
  EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest: C:/Data/sub 0"});

  // Renaming and a new folder act in the folder of the list they came from.
  const auto rename = data->getRenameViewModelAtIndex(0);
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->initialFileName(), "b.txt");
  // The rename message carries bare names without a folder. Since sub was requested last, C:/Data
  // has to be requested again first, or the names would refer to the wrong folder.
  rename->renameFile("c.txt", {});
  EXPECT_EQ(operations->Take(), (Messages{"requestDirWithPath:isInitialRequest: C:/Data 0",
                                          "remoteRenameFrom:to: b.txt c.txt"}));
  const auto create = sub->getCreateFolderViewModel();
  ASSERT_TRUE(create);
  EXPECT_EQ(create->proposedFolderName(), "New folder 1");
  // A name of 256 characters is refused before anything is sent, not even the request that would
  // switch folders.
  create->createFolder(std::string(256, 'n'), {});
  EXPECT_TRUE(operations->Take().empty());
  // The rename moved the session back to C:/Data, so creating a folder in sub starts with a
  // request for sub.
  create->createFolder("New folder 1", {});
  EXPECT_EQ(operations->Take(), (Messages{"requestDirWithPath:isInitialRequest: C:/Data/sub 0",
                                          "remoteCreateDirWithName: New folder 1"}));

  const auto bar = std::dynamic_pointer_cast<oxgui::FTRemoteClipboardViewModel>(data->getClipboardViewModel());
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->session(), session);
}

TEST_F(FTRemoteFilesViewModelTest, RemovingARowTakesItOutOfTheClipboardAndLeavesItUntilTheNextListing) {
  auto a = Folder("/a");
  Deliver("/a", {{"b.txt"}, {"c.txt"}});
  auto sub = Folder("/a/sub");
  // Discards the requests of both lists. The one for /a/sub came last, and that is what makes the
  // removal below switch back.
  operations->Take();
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("/a/b.txt"));
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("/a/c.txt"));
  a->removeFileAtindex(0);
  // Back in /a's list after /a/sub was listed: /a is listed again first.
  EXPECT_EQ(operations->Take(), (Messages{"requestDirWithPath:isInitialRequest: /a 0", "remoteDelete: b.txt"}));
  EXPECT_EQ(clipboard->clipboardItems(), std::vector<FTURL>{FTURL::remoteURLWithPath("/a/c.txt")});
  // The row count follows the partner's listings, not the delete request, so both rows are still
  // there.
  EXPECT_EQ(a->getNumberOfFiles(), 2u);
  // With two rows, index 2 is just past the end and must send nothing.
  a->removeFileAtindex(2);
  EXPECT_TRUE(operations->Take().empty());
}

TEST_F(FTRemoteFilesViewModelTest, ClipboardBarDisconnectAndUpload) {
  auto data = Folder("C:/Data");
  ObservationRecord record;
  record.Watch<FTRemoteFilesViewModel>(data, FTRemoteFilesViewModel::kShowClipboardKey,
                                       [](FTRemoteFilesViewModel& model) { return std::to_string(model.showClipboard()); });
  operations->Take();

  // Device entries dropped here: uploaded, the clipboard emptied.
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/d/1"));
  EXPECT_TRUE(data->showClipboard());
  int invalid = 0;
  data->uploadFilesWithInvalidTargetBlock([&] { ++invalid; });
  // Both folders are set before the upload starts. The local one is the parent of the marked file,
  // "/d" for "/d/1", while the upload itself names the full path.
  EXPECT_EQ(operations->Take(), (Messages{"setRemotePath: C:/Data", "setLocalPath: /d", "uploadFiles: [/d/1]"}));
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_FALSE(data->showClipboard());
  // One change comes from marking the entry and one from the upload emptying the clipboard.
  EXPECT_EQ(record.Take(), (std::vector<std::string>{"showClipboard=1", "showClipboard=0"}));
  // Into the root list: only the invalid-target block.
  auto root = FTRemoteFilesViewModel::initRootWithSession(session, clipboard);
  operations->Take();
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/d/1"));
  root->uploadFilesWithInvalidTargetBlock([&] { ++invalid; });
  // The counter was still 0 after the upload into C:/Data, so this 1 comes from the root list
  // alone. The refused upload also leaves the clipboard as it was.
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(clipboard->itemCount(), 1u);
  EXPECT_TRUE(operations->Take().empty());

  struct Case {
    FTURL marked;
    std::uint32_t itemsLeft;
  };
  // Closing drops a marked partner file, which can't be fetched without the session, but keeps a
  // device file.
  const Case cases[] = {{FTURL::remoteURLWithPath("C:/Data/x"), 0}, {FTURL::localURLWithPath("/d/2"), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked.path());
    clipboard->resetClipboard();
    clipboard->addFileToClipboard(c.marked);
    data->closeSession();
    EXPECT_EQ(clipboard->itemCount(), c.itemsLeft);
    EXPECT_EQ(operations->Take(), Messages{"closeSession"});
  }
}

TEST_F(FTRemoteFilesViewModelTest, AModelThatWentHearsNoMoreNoticesAndKeepsNothingAlive) {
  int refreshes = 0;
  auto data = Folder("C:/Data", &refreshes);
  const std::weak_ptr<FTRemoteFilesViewModel> weak = data;
  // This was the test's last strong reference, so the model can expire only if neither the session
  // nor its registrations own it.
  data.reset();
  EXPECT_TRUE(weak.expired());
  // Both notices match the folder of the destroyed list, so a registration left behind would show
  // up in the counter.
  Deliver("C:/Data", {{"f"}});
  DeliverNewFolder("C:/Data/New");
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace oxtest::ft_remote_files_view_model_test
