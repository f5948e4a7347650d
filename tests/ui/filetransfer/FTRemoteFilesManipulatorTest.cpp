/*
 * Checks how requests on the partner's files turn into the ordered messages that an operations
 * object receives. Transfers are grouped into batches by folder; photos take a longer way, being
 * copied into a hidden folder first and uploaded once the main queue has delivered the library's
 * answers. Deleting, renaming and creating folders send bare names, which count in the folder
 * listed last, so the manipulator lists the right folder first when that differs. The recorder is
 * emptied by each Take, so a comparison covers just the step before it.
 */
#include "ui/filetransfer/FTRemoteFilesManipulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlatformWarnings.h"
#include "tests/support/TestPictures.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTPathHelper.h"
#include "ui/filetransfer/FTSession.h"

namespace oxtest::ft_remote_files_manipulator_test {

namespace {

using oxgui::FTElement;
using oxgui::FTRemoteFilesManipulator;
using oxgui::FTURL;
using Messages = std::vector<std::string>;
namespace fs = std::filesystem;

std::vector<FTURL> Remote(const std::vector<std::string>& paths) {
  std::vector<FTURL> urls;
  for (const std::string& path : paths) urls.push_back(FTURL::remoteURLWithPath(path));
  return urls;
}

std::shared_ptr<FTElement> RemoteFolder(const std::string& path) {
  return FTElement::elementWithRemotePath(FTURL::remoteURLWithPath(path), FTElement::kFolder, 0);
}

// The name after the prefix is the one PlacePhoto writes in the library, and the uploaded copy
// carries it too.
std::string PhotoURL(const std::string& name) { return std::string("assets-library://asset/") + name; }

class FTRemoteFilesManipulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    operations = std::make_shared<RecordingFTOperations>();
    manipulator = std::make_shared<FTRemoteFilesManipulator>(operations);
    hidden = oxgui::FTPathHelper::getHiddenDir().path();
  }
  void TearDown() override {
    // Photo answers still waiting are delivered now, while the test's device profile is in force,
    // and not in the middle of the next test.
    oxplatform::RunMainQueueUntilIdle();
    oxplatform::ResetDeviceProfile();
  }
  static void PlacePhoto(const std::string& name) {
    const fs::path folder = oxplatform::AppHome::Library() / "Photos";
    fs::create_directories(folder);
    const std::vector<std::uint8_t> png = TwoColourPng(2, 2);
    // Built from a range and not from a C string, because picture data holds zero bytes that would
    // end the latter.
    WriteFileBytes(folder / name, std::string(png.begin(), png.end()));
  }

  std::shared_ptr<RecordingFTOperations> operations;
  std::shared_ptr<FTRemoteFilesManipulator> manipulator;
  std::string hidden;
};

TEST(FTRemoteFilesManipulatorPathTest, ListingPathsAndParents) {
  struct Case {
    std::string path;
    std::string requested;
    std::string parent;
  };
  const Case cases[] = {
      {"", "", ""},
      {"/", "/", "/"},
      {"a//", "a/", ""},  // the address holds "a/": two characters, sent as they are
      {"/x/", "/x", "/"},
      {"ab//", "ab", ""},
      {"C:", "C:", ""},
      {"C:/Data", "C:/Data", "C:"},
      {"/a/b", "/a/b", "/a"},
      {"/a//b", "/a//b", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto operations = std::make_shared<RecordingFTOperations>();
    FTRemoteFilesManipulator manipulator(operations);
    // Slashes at the end are trimmed, but a two character address is left alone: "ab//" is
    // requested as "ab", while "a//" stops at "a/".
    manipulator.requestDirectoryContent(FTURL::remoteURLWithPath(c.path));
    EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest: " + c.requested + " 0"});
    // The parent is taken from the raw path. "/a//b" gives "/a" without the doubled slash, "/" is
    // its own parent, and a drive such as "C:" has the empty path, which stands for the root list.
    EXPECT_EQ(FTRemoteFilesManipulator::parentPath(c.path), c.parent);
  }
}

TEST_F(FTRemoteFilesManipulatorTest, TransfersGoOutInBatchesOfAdjacentItemsOfOneFolderOrNotAtAll) {
  const auto docs = FTElement::elementWithPath(FTURL::localURLWithPath("/docs"));
  struct Case {
    const char* what;
    std::vector<FTURL> items;
    std::shared_ptr<FTElement> target;
    Messages sent;
    bool started;
  };
  // The target's path goes out once, then a source path before each batch. Only neighbours share a
  // batch: /a/x and /a/y go together, /b/z ends that run, and /a/w needs /a set again, which keeps
  // the order of the marks. With nothing marked the target's path is still sent and the transfer
  // counts as started. A target that is no real folder sends nothing.
  const Case cases[] = {
      {"download",
       Remote({"/a/x", "/a/y", "/b/z", "/a/w"}),
       docs,
       {"setLocalPath: /docs", "setRemotePath: /a", "downloadFiles: [/a/x, /a/y]", "setRemotePath: /b",
        "downloadFiles: [/b/z]", "setRemotePath: /a", "downloadFiles: [/a/w]"},
       true},
      {"download of drives' entries",
       Remote({"C:", "D:/x"}),
       docs,
       {"setLocalPath: /docs", "setRemotePath: ", "downloadFiles: [C:]", "setRemotePath: D:", "downloadFiles: [D:/x]"},
       true},
      {"upload",
       {FTURL::localURLWithPath("/d/1"), FTURL::localURLWithPath("/d/2"), FTURL::localURLWithPath("/e/3")},
       RemoteFolder("C:/p"),
       {"setRemotePath: C:/p", "setLocalPath: /d", "uploadFiles: [/d/1, /d/2]", "setLocalPath: /e",
        "uploadFiles: [/e/3]"},
       true},
      {"nothing marked", {}, RemoteFolder("C:/p"), {"setRemotePath: C:/p"}, true},
      {"into the partner's root list", Remote({"/a/x"}), FTElement::elementWithRemoteRootPath(), {}, false},
      {"into an album", Remote({"/a/x"}), FTElement::elementWithAssetGroup("Trip"), {}, false},
      {"into a photo", Remote({"/a/x"}), FTElement::elementWithAssetRepresentation("a.png", PhotoURL("a.png"), 1), {},
       false},
      {"into nothing", Remote({"/a/x"}), nullptr, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int started = 0;
    int invalid = 0;
    manipulator->transferFiles(c.items, c.target, [&] { ++started; }, [&] { ++invalid; });
    EXPECT_EQ(operations->Take(), c.sent);
    // Exactly one of the two blocks runs, and it runs once however many batches go out.
    EXPECT_EQ(started, c.started ? 1 : 0);
    EXPECT_EQ(invalid, c.started ? 0 : 1);
    // Without blocks the same requests go out.
    manipulator->transferFiles(c.items, c.target, {}, {});
    EXPECT_EQ(operations->Take(), c.sent);
  }
}

TEST_F(FTRemoteFilesManipulatorTest, PhotosAreUploadedAsCopiesAfterTheDeviceFilesOnceEveryPhotoHasAnswered) {
  PlacePhoto("one.png");
  PlacePhoto("two.png");
  LogCapture log;
  // Device files and photos are mixed on purpose. With the photos set aside, /d/1 and /d/2 become
  // neighbours and share one batch. The photo gone.png is not placed in the library, so its copy
  // fails.
  const std::vector<FTURL> items = {FTURL::localURLWithPath("/d/1"), FTURL::assetURLWithPath(PhotoURL("one.png")),
                                    FTURL::assetURLWithPath(PhotoURL("gone.png")), FTURL::localURLWithPath("/d/2"),
                                    FTURL::assetURLWithPath(PhotoURL("two.png"))};
  int started = 0;
  manipulator->transferFiles(items, RemoteFolder("/p"), [&] { ++started; }, {});
  // The device files at once; the photos when the library has answered.
  EXPECT_EQ(operations->Take(), (Messages{"setRemotePath: /p", "setLocalPath: /d", "uploadFiles: [/d/1, /d/2]"}));
  // The start is reported before the library has answered, so it says nothing about whether the
  // photos arrive.
  EXPECT_EQ(started, 1);
  oxplatform::RunMainQueueUntilIdle();
  // The photo that is gone no longer holds the others back.
  EXPECT_EQ(operations->Take(), (Messages{"setRemotePath: /p", "setLocalPath: " + hidden,
                                          "uploadFiles: [" + hidden + "/one.png, " + hidden + "/two.png]"}));
  // The upload message names only a path, so the copy has to be on disk when it goes out.
  EXPECT_TRUE(fs::exists(hidden + "/one.png"));
  EXPECT_TRUE(log.Contains(L"FTRemoteFilesManipulator: photo assets-library://asset/gone.png was not copied", 300));
  EXPECT_FALSE(log.Contains(L"photo assets-library://asset/one.png"));
}

TEST_F(FTRemoteFilesManipulatorTest, PhotosThatAllFailSendNothingAndSayWhy) {
  PlacePhoto("one.png");
  struct Case {
    const char* what;
    bool denied;
    std::size_t libraryFailures;
  };
  // Denied access brings one library warning for each of the two photos, while missing photos
  // bring none; the manipulator's own log line appears in both cases. The denied case stands last
  // because its profile stays in force until TearDown.
  const Case cases[] = {{"gone", false, 0}, {"denied", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.denied) {
      oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
      profile.photoLibraryAccess = oxplatform::PhotoLibraryAccess::Denied;
      oxplatform::SetDeviceProfile(profile);
    }
    LogCapture log;
    // Made anew for each case, so that the count holds only that case's warnings.
    PlatformWarnings warnings;
    // The photo one.png does exist, so in the denied case it can only fail for lack of access.
    const std::string first = c.denied ? "one.png" : "gone.png";
    manipulator->uploadAssets({FTURL::assetURLWithPath(PhotoURL(first)), FTURL::assetURLWithPath(PhotoURL("x.png"))},
                              RemoteFolder("/p"));
    oxplatform::RunMainQueueUntilIdle();
    // Not even the target's path goes out when no photo could be copied.
    EXPECT_TRUE(operations->Take().empty());
    EXPECT_TRUE(log.Contains(L"photo assets-library://asset/" + std::wstring(first.begin(), first.end()) +
                                 L" was not copied",
                             300));
    EXPECT_TRUE(log.Contains(L"photo assets-library://asset/x.png was not copied", 300));
    EXPECT_EQ(warnings.Count("Error transfering asset to sandbox: "), c.libraryFailures);
  }
}

TEST_F(FTRemoteFilesManipulatorTest, APhotoAnswerAfterTheSessionWentSendsNothing) {
  PlacePhoto("one.png");
  manipulator->uploadAssets({FTURL::assetURLWithPath(PhotoURL("one.png"))}, RemoteFolder("/p"));
  // Lets go of the manipulator while the photo's answer is still queued. The recorder lives on, so
  // anything the late answer sent would be seen.
  manipulator.reset();
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_TRUE(operations->Take().empty());
}

TEST_F(FTRemoteFilesManipulatorTest, NameRequestsActInTheEntrysFolderListingItAgainWhenAnotherWasAskedForSince) {
  const oxgui::FTErrorBlock never = [](const oxgui::FTError&) { ADD_FAILURE() << "an error block was called"; };
  const FTURL entry = FTURL::remoteURLWithPath("/a/b.txt");
  // Makes /a the folder listed last, so the first step can delete without listing it again.
  manipulator->requestDirectoryContent(FTURL::remoteURLWithPath("/a"));
  operations->Take();
  struct Step {
    std::function<void()> act;
    Messages sent;
  };
  // The steps form a chain, each starting from the folder the one before it left, so they cannot
  // be reordered. After /a/sub was listed, deleting in /a lists /a again, and the rename that
  // follows does not need to. The entry "C:" lies in the root list, so the path requested for it
  // is empty.
  const Step steps[] = {
      {[&] { manipulator->requestRemoveItem(entry, never); }, {"remoteDelete: b.txt"}},
      {[&] { manipulator->requestDirectoryContent(FTURL::remoteURLWithPath("/a/sub")); },
       {"requestDirWithPath:isInitialRequest: /a/sub 0"}},
      // The user went back to /a's list.
      {[&] { manipulator->requestRemoveItem(entry, never); },
       {"requestDirWithPath:isInitialRequest: /a 0", "remoteDelete: b.txt"}},
      {[&] { manipulator->requestRenameItem(entry, "c.txt", never); }, {"remoteRenameFrom:to: b.txt c.txt"}},
      {[&] { manipulator->requestNewDirectory(FTURL::remoteURLWithPath("/a/sub/New"), never); },
       {"requestDirWithPath:isInitialRequest: /a/sub 0", "remoteCreateDirWithName: New"}},
      {[&] { manipulator->requestRenameItem(FTURL::remoteURLWithPath("C:"), "D:", never); },
       {"requestDirWithPath:isInitialRequest:  0", "remoteRenameFrom:to: C: D:"}},
      {[&] { manipulator->requestRemoveItem(FTURL::remoteURLWithPath("/x"), never); },
       {"requestDirWithPath:isInitialRequest: / 0", "remoteDelete: x"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i].act();
    EXPECT_EQ(operations->Take(), steps[i].sent);
  }
  // A listing that the manipulator adds by itself counts as the last request too: this "/" comes
  // from deleting "/x".
  EXPECT_EQ(manipulator->lastRequestedPath(), std::optional<std::string>("/"));
}

TEST_F(FTRemoteFilesManipulatorTest, ANewFolderNameOfMoreThan255CharactersSendsNothing) {
  std::string accented;
  for (int i = 0; i < 255; ++i) accented += "\xC3\xA9";  // 255 characters, 510 bytes
  struct Case {
    std::string name;
    bool sent;
  };
  // The limit counts characters and not bytes: 255 accented letters pass with 510 bytes, while 256
  // plain ones are refused with only 256.
  const Case cases[] = {
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {accented, true},
      {accented + "e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    // With /a listed last, a new folder in /b needs a fresh listing. A name checked only after
    // that listing would leave its message in the record.
    manipulator->requestDirectoryContent(FTURL::remoteURLWithPath("/a"));
    operations->Take();
    manipulator->requestNewDirectory(FTURL::remoteURLWithPath("/b/" + c.name), {});
    const Messages sent = operations->Take();
    if (c.sent) {
      EXPECT_EQ(sent, (Messages{"requestDirWithPath:isInitialRequest: /b 0", "remoteCreateDirWithName: " + c.name}));
    } else {
      // Not even the folder's listing.
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST(FTRemoteFilesManipulatorSessionTest, TheSessionsManipulatorSendsToTheSessionsOperations) {
  auto operations = std::make_shared<RecordingFTOperations>();
  const oxgui::FTSession session(operations);
  ASSERT_TRUE(session.remoteFilesManipulator());
  // Pointers are compared, so the manipulator has to hold the session's own object.
  EXPECT_EQ(session.remoteFilesManipulator()->fileTransferOperations(), operations);
}

}  // namespace
}  // namespace oxtest::ft_remote_files_manipulator_test
