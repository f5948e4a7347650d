/*
 * Drives the local file list model against real folders and photos on disk and checks its rows,
 * notices, child lists, clipboard panel and dialog models. Set-up leaves a user folder with
 * "A.txt", "b" and the folder "c", which the device root lists after its photo entry; fixed row
 * numbers such as 1 or 3 rest on that. Folder changes and photo answers come in through the main
 * queue, so a test registers its refresh block, runs the queue and only then reads the rows.
 * Requests to the partner end in a recorder that the fixture shares with its session.
 */
#include "ui/filetransfer/FTLocalFilesViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "tests/support/TestPictures.h"
#include "tests/ui/filetransfer/ObservationRecord.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTLocalClipboardViewModel.h"
#include "ui/filetransfer/FTPathHelper.h"
#include "ui/filetransfer/FTSession.h"

namespace oxtest::ft_local_files_view_model_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTClipboardViewModel;
using oxgui::FTElement;
using oxgui::FTFileListViewModel;
using oxgui::FTLocalClipboardViewModel;
using oxgui::FTLocalFilesViewModel;
using oxgui::FTSession;
using oxgui::FTURL;
namespace fs = std::filesystem;

// Limit for waits on a folder change: the file system decides when the notice comes, so the tests
// wait for a condition and use this only to give up.
constexpr auto kPatience = std::chrono::seconds(30);

// Expected texts go through the same translation table as the model, so they hold in whatever
// language the bundle gives. The bundle must be set first, as SetUp does, because the result is
// read without a null check.
std::string T(const char* id) { return oxhelper::TLC(id)->ToUtf8(); }

// The rows as "name/kind".
std::vector<std::string> Rows(const FTFileListViewModel& model) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < model.getNumberOfFiles(); ++i) {
    const auto row = model.getElementAtIndex(i);
    // The kind is written as its number: in these tests a folder is 0, a file 4, the photo entry 5
    // and a photo 6. The photo entry has an empty name, so its line is just "/5".
    rows.push_back(row->fileName() + "/" + std::to_string(row->fileType()));
  }
  return rows;
}

class FTLocalFilesViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    userFiles = fs::path(oxgui::FTPathHelper::getUserDataPath().path());
    // The folder is a real one that outlives a single test. Without the wipe, a "new.txt" or "x"
    // made by one test would shift the row numbers another one counts on.
    fs::remove_all(userFiles);
    fs::create_directories(userFiles / "c");
    // The unnamed stream closes at the end of its statement, so the content is on disk before a
    // model reads the folder.
    std::ofstream(userFiles / "b") << "bb";
    std::ofstream(userFiles / "A.txt") << "a";
    clipboard = std::make_shared<FTClipboard>();
    // Kept in the fixture as well as given to the session, so that a test can read what the
    // session passed on.
    operations = std::make_shared<RecordingFTOperations>();
    session = std::make_shared<FTSession>(operations);
  }
  void TearDown() override {
    // Work a test left in the queue runs here instead of in the middle of the next test, and
    // before the device profile is put back.
    oxplatform::RunMainQueueUntilIdle();
    // One test denies access to the photo library; without this the denial would carry over to
    // later tests.
    oxplatform::ResetDeviceProfile();
    oxhelper::ResetTranslationForTesting();
  }
  // An album is a folder under Library/Photos and a photo is a file in it, so placing "p.png" in
  // "Trip" makes both. The tests call this before they make the model that is to find the photo.
  static void PlacePhoto(const std::string& album, const std::string& name) {
    const fs::path folder = oxplatform::AppHome::Library() / "Photos" / album;
    fs::create_directories(folder);
    const std::vector<std::uint8_t> png = TwoColourPng(2, 2);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                          static_cast<std::streamsize>(png.size()));
  }
  // Returns the first row with exactly this name. A miss marks the test as failed but doesn't stop
  // it: the caller goes on with the row count, an index one past the last row, for which the model
  // gives a null element.
  static std::size_t Find(const FTFileListViewModel& model, const std::string& name) {
    for (std::size_t i = 0; i < model.getNumberOfFiles(); ++i)
      if (model.getElementAtIndex(i)->fileName() == name) return i;
    ADD_FAILURE() << "no row " << name;
    return model.getNumberOfFiles();
  }

  fs::path userFiles;
  std::shared_ptr<FTClipboard> clipboard;
  std::shared_ptr<RecordingFTOperations> operations;
  std::shared_ptr<FTSession> session;
};

TEST_F(FTLocalFilesViewModelTest, TheRootsListTheirFoldersAndOnlyTheDeviceRootThePhotoEntry) {
  const auto root = FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard);
  // The order is by name with files and folders mixed: "c" comes last and isn't moved ahead of the
  // files. The photo entry stands before them all.
  EXPECT_EQ(Rows(*root), (std::vector<std::string>{"/5", "A.txt/4", "b/4", "c/0"}));
  EXPECT_EQ(root->folderName(), T("IDS_FT_LOCAL_DEVICE"));
  EXPECT_TRUE(root->canEdit());
  EXPECT_TRUE(root->showActions());
  EXPECT_FALSE(root->hasSession());
  // Row 0 is the photo entry, which is no item in the folder and so can't be renamed or removed;
  // the file in row 1 and the folder in row 3 can.
  EXPECT_FALSE(root->isItemEditableAtIndex(0));
  EXPECT_TRUE(root->isItemEditableAtIndex(1));
  EXPECT_TRUE(root->isItemEditableAtIndex(3));
  // Four rows end at index 3, so 4 is the first index out of range. It gives null instead of
  // failing.
  EXPECT_FALSE(root->getElementAtIndex(4));

  // The returned address is dropped: the call is here so that the hidden folder exists before the
  // document list is read.
  oxgui::FTPathHelper::getHiddenDir();
  const auto documents = FTLocalFilesViewModel::initWithDocumentPath();
  EXPECT_FALSE(documents->clipboard());
  const auto rows = Rows(*documents);
  // Looked up one by one instead of comparing the whole list, because the documents folder may
  // hold other entries too.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "UserFiles/0"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "ox_Hidden_dir/0"), rows.end());
  // A row has at least two characters, the slash and a digit, so the start index can't fall below
  // zero. The last two show the kind, and none may be the photo entry.
  for (const auto& row : rows) EXPECT_NE(row.substr(row.size() - 2), "/5");
  EXPECT_EQ(documents->folderName(), T("IDS_FT_LOCAL_DEVICE"));
}

TEST_F(FTLocalFilesViewModelTest, AChangeInTheShownFolderReadsItAgainAndARefreshFollows) {
  auto root = FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard);
  ASSERT_TRUE(root->directoryWatcher());
  int refreshes = 0;
  // Registered before the file is written, so the refresh can't slip past uncounted.
  root->registerForListRefresh([&] { ++refreshes; });
  std::ofstream(userFiles / "new.txt") << "n";
  // One new file may be noticed more than once, when it is made and again when it is written, so
  // the test waits for at least one refresh and not for an exact number.
  ASSERT_TRUE(oxplatform::RunMainQueueUntil([&] { return refreshes > 0; }, kPatience));
  // Handles notices still waiting, so the rows compared next are those after the last one.
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(Rows(*root),
            (std::vector<std::string>{"/5", "A.txt/4", "b/4", "c/0", "new.txt/4"}));

  // A subfolder: its own list, replaced on change.
  auto folder = std::static_pointer_cast<FTLocalFilesViewModel>(root->getFilesListViewModelAtIndex(3));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->folderName(), "c");
  // An empty folder gives no rows at all: the photo entry belongs to the device root and isn't
  // repeated in subfolders.
  EXPECT_TRUE(Rows(*folder).empty());
  int folderRefreshes = 0;
  folder->registerForListRefresh([&] { ++folderRefreshes; });
  std::ofstream(userFiles / "c" / "in.txt") << "i";
  ASSERT_TRUE(oxplatform::RunMainQueueUntil([&] { return folderRefreshes > 0; }, kPatience));
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(Rows(*folder), std::vector<std::string>{"in.txt/4"});

  // Released, the model and its watcher go: nothing else holds them.
  const std::weak_ptr<FTLocalFilesViewModel> gone = folder;
  // The root model is still alive here, so the expired pointer also shows that a parent doesn't
  // keep the lists it hands out. An owning reference in the watcher or the refresh block would
  // keep the model alive as well.
  folder.reset();
  EXPECT_TRUE(gone.expired());
}

TEST_F(FTLocalFilesViewModelTest, TheNextListByTheRowsKindWithThisListsClipboardAndSession) {
  PlacePhoto("Trip", "p.png");
  const auto root = FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard);
  // Set before any child is asked for, since the checks below expect the children to come with the
  // session already in place.
  root->setSession(session);
  struct Case {
    std::string row;
    bool list;
  };
  // The photo entry has no name of its own (its cell shows the library's).
  for (const Case& c : {Case{"", true}, Case{"A.txt", false}, Case{"c", true}}) {
    SCOPED_TRACE(c.row);
    // The photo entry is taken by its fixed place, row 0; the others are looked up by name.
    const auto next = root->getFilesListViewModelAtIndex(c.row.empty() ? 0 : Find(*root, c.row));
    ASSERT_EQ(next != nullptr, c.list);
    // A file row has no list below it, so there is nothing more to check for "A.txt".
    if (!next) continue;
    const auto local = std::static_pointer_cast<FTLocalFilesViewModel>(next);
    EXPECT_EQ(local->clipboard(), clipboard);
    EXPECT_EQ(local->session(), session);
    EXPECT_TRUE(local->showActions());
  }
  // The album list, then an album, then a photo row: none.
  auto albums = std::static_pointer_cast<FTLocalFilesViewModel>(root->getFilesListViewModelAtIndex(0));
  EXPECT_FALSE(albums->canEdit());
  // Albums are delivered through the main queue. Looking for "Trip" before this would find an
  // empty list.
  oxplatform::RunMainQueueUntilIdle();
  auto trip = std::static_pointer_cast<FTLocalFilesViewModel>(albums->getFilesListViewModelAtIndex(Find(*albums, "Trip")));
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->folderName(), "Trip");
  oxplatform::RunMainQueueUntilIdle();
  ASSERT_EQ(Rows(*trip), std::vector<std::string>{"p.png/6"});
  EXPECT_FALSE(trip->getFilesListViewModelAtIndex(0));
  EXPECT_FALSE(trip->isItemEditableAtIndex(0));
  // No document viewer installed: no document model.
  EXPECT_FALSE(root->getDocumentViewModelAtIndex(1));

  root->closeSession();
  // Closing goes from the model through its session to the operations, and nothing else was asked
  // of them on the way: opening lists sends no request.
  EXPECT_EQ(operations->Take(), std::vector<std::string>{"closeSession"});
}

TEST_F(FTLocalFilesViewModelTest, PhotosAreAppendedOnArrivalOnlyToAModelStillThere) {
  PlacePhoto("Trip", "p.png");
  auto albums = FTLocalFilesViewModel::initWithAssetRootAndClipboard(clipboard);
  EXPECT_EQ(albums->folderName(), T("IDS_FT_ASSET_DIR_NAME"));
  int refreshes = 0;
  albums->registerForListRefresh([&] { ++refreshes; });
  // Nothing is there right after creation, even though the album is already on disk. That leaves
  // time to register the refresh block before the answer comes.
  EXPECT_EQ(albums->getNumberOfFiles(), 0u);
  oxplatform::RunMainQueueUntilIdle();
  // The answer is announced once as a whole, not once for each album.
  EXPECT_EQ(refreshes, 1);
  EXPECT_NE(Find(*albums, "Trip"), albums->getNumberOfFiles());

  // Released before the answer: nothing runs.
  int late = 0;
  auto released = FTLocalFilesViewModel::initWithAssetRootAndClipboard(clipboard);
  released->registerForListRefresh([&] { ++late; });
  // The request is already under way at this point. The answer must find the model gone and leave
  // both it and its refresh block alone.
  released.reset();
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(late, 0);

  // Access denied: nothing appended, no refresh.
  oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  profile.photoLibraryAccess = oxplatform::PhotoLibraryAccess::Denied;
  // Must come before the next model is made, because a model asks for its photos on creation.
  oxplatform::SetDeviceProfile(profile);
  int denied = 0;
  auto refused = FTLocalFilesViewModel::initWithAssetGroup(FTElement::elementWithAssetGroup("Trip"), clipboard);
  refused->registerForListRefresh([&] { ++denied; });
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(denied, 0);
  EXPECT_EQ(refused->getNumberOfFiles(), 0u);
}

TEST_F(FTLocalFilesViewModelTest, ShowActionsIsAnnouncedOnlyWhenItChanges) {
  struct Case {
    bool photoLibrary;
    std::vector<std::string> changes;
  };
  // The photo library shows actions only with a session: setting one gives 1, setting the same one
  // again gives nothing, and clearing it gives 0. The device root shows them from the start, so
  // its value never moves and the record stays empty.
  for (const Case& c : {Case{true, {"showActions=1", "showActions=0"}}, Case{false, {}}}) {
    SCOPED_TRACE(c.photoLibrary);
    auto model = c.photoLibrary ? FTLocalFilesViewModel::initWithAssetRootAndClipboard(clipboard)
                                : FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard);
    ObservationRecord record;
    // The block reads the value at each notice, which gives lines such as "showActions=1".
    record.Watch<FTLocalFilesViewModel>(model, FTFileListViewModel::kShowActionsKey,
                                        [](FTLocalFilesViewModel& m) { return std::to_string(m.showActions()); });
    model->setSession(session);
    model->setSession(session);
    EXPECT_TRUE(model->showActions());
    model->setSession(nullptr);
    EXPECT_EQ(model->showActions(), !c.photoLibrary);
    EXPECT_EQ(record.Take(), c.changes);
    // The photo model still has an answer waiting; it is handled here while the model of this
    // round is alive.
    oxplatform::RunMainQueueUntilIdle();
  }
}

TEST_F(FTLocalFilesViewModelTest, TheClipboardPanelFollowsAndRemovalDropsTheMarkFirst) {
  auto root = FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard);
  EXPECT_FALSE(root->showClipboard());
  // The marks are built from the same paths the rows have, so that removing a row can find its
  // mark.
  const FTURL b = FTURL::localURLWithPath((userFiles / "b").string());
  const FTURL a = FTURL::localURLWithPath((userFiles / "A.txt").string());
  clipboard->addFileToClipboard(b);
  clipboard->addFileToClipboard(a);
  EXPECT_TRUE(root->showClipboard());

  root->removeFileAtindex(Find(*root, "b"));
  EXPECT_FALSE(fs::exists(userFiles / "b"));
  // Only the mark of the removed file goes; the one for "A.txt" stays.
  EXPECT_EQ(clipboard->clipboardItems(), std::vector<FTURL>{a});
  // The item already gone: the removal fails, the mark goes all the same.
  fs::remove(userFiles / "A.txt");
  // The row can still be found although its file is gone: the queue hasn't run since the deletion,
  // so the watcher's notice hasn't reached the list.
  root->removeFileAtindex(Find(*root, "A.txt"));
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_FALSE(root->showClipboard());
}

TEST_F(FTLocalFilesViewModelTest, TheDialogModelsWorkOnTheShownFolder) {
  // Made before the model reads the folder, so the first free proposal is number 2.
  fs::create_directories(userFiles / "New folder 1");
  auto root = FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard);
  const auto create = root->getCreateFolderViewModel();
  ASSERT_TRUE(create);
  EXPECT_EQ(create->proposedFolderName(), "New folder 2");
  create->createFolder("x", {});
  EXPECT_TRUE(fs::is_directory(userFiles / "x"));
  // Looked up by name because the extra folders make fixed row numbers unreliable here.
  const auto rename = root->getRenameViewModelAtIndex(Find(*root, "b"));
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->initialFileName(), "b");
  rename->renameFile("d", {});
  EXPECT_TRUE(fs::exists(userFiles / "d"));
  // The photo entry has no address to rename.
  EXPECT_FALSE(root->getRenameViewModelAtIndex(0));
  // The partner's entries come down into the shown folder through the
  // session's manipulator; the clipboard is emptied once they are asked for.
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/x"));
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/y"));
  int invalid = 0;
  root->downloadFilesWithInvalidTargetBlock([&] { ++invalid; });
  // Without a session the call does nothing: both marks stay, no request goes out and the
  // invalid-target block isn't run, so the user loses nothing by asking too early.
  EXPECT_EQ(clipboard->itemCount(), 2u);
  EXPECT_TRUE(operations->messages().empty());
  root->setSession(session);
  root->downloadFilesWithInvalidTargetBlock([&] { ++invalid; });
  // Both paths are set before the download is asked for. The remote one is the folder the entries
  // share: "C:/x" and "C:/y" give "C:". The two files then go in a single request.
  EXPECT_EQ(operations->Take(), (std::vector<std::string>{"setLocalPath: " + userFiles.string(), "setRemotePath: C:",
                                                          "downloadFiles: [C:/x, C:/y]"}));
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_EQ(invalid, 0);
  // The photo library takes no download: the clipboard stays.
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/x"));
  auto photos = FTLocalFilesViewModel::initWithAssetRootAndClipboard(clipboard);
  photos->setSession(session);
  photos->downloadFilesWithInvalidTargetBlock([&] { ++invalid; });
  // Counts from 0 to 1 only here: neither of the two calls on the folder ran the block.
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(clipboard->itemCount(), 1u);
  EXPECT_TRUE(operations->messages().empty());
}

TEST_F(FTLocalFilesViewModelTest, TheLocalPanelsActionByModeAndSession) {
  struct Case {
    FTURL marked;
    bool withSession;
    std::uint32_t action;
  };
  const FTURL local = FTURL::localURLWithPath((userFiles / "b").string());
  const FTURL photo = FTURL::assetURLWithPath("asset/1.png");
  const FTURL remote = FTURL::remoteURLWithPath("C:\\x");
  // A marked file of this device needs a connection first and can be sent once there is one, and a
  // photo counts the same way. A remote entry offers the drop on the device with or without a
  // session.
  const Case cases[] = {
      {local, false, FTClipboardViewModel::kActionConnect},
      {local, true, FTClipboardViewModel::kActionSend},
      {photo, true, FTClipboardViewModel::kActionSend},
      {remote, false, FTClipboardViewModel::kActionDropOnDevice},
      {remote, true, FTClipboardViewModel::kActionDropOnDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked.path() + (c.withSession ? " session" : ""));
    // A new clipboard for each case, so that no mark or mode is left from the one before.
    auto board = std::make_shared<FTClipboard>();
    auto root = FTLocalFilesViewModel::initWithRootPathAndClipboard(board);
    if (c.withSession) root->setSession(session);
    const auto panel = root->getClipboardViewModel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->buttonAction(), FTClipboardViewModel::kActionNone);
    // Added after the panel was made, so the panel has to follow the clipboard and can't rely on
    // what it read at the start.
    board->addFileToClipboard(c.marked);
    EXPECT_EQ(panel->buttonAction(), c.action);
    board->resetClipboard();
    // Emptying the clipboard doesn't take the action back to none; the panel keeps the last one.
    // "None" is seen only before the first mark.
    EXPECT_EQ(panel->buttonAction(), c.action);
  }
}

}  // namespace

}  // namespace oxtest::ft_local_files_view_model_test
