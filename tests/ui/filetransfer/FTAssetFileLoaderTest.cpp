/*
 * Tests listing albums and photos and copying a photo into the app's hidden folder, with plain
 * folders and files under Library/Photos acting as the photo library. Requests return first and
 * report later through the main queue, so a test places files, makes a request, runs the queue and
 * then compares the lines the callbacks recorded. The hidden folder is checked as well, to show
 * that a copy arrived whole or left nothing behind. The remaining test covers the table cell that
 * leads to the photo library.
 */
#include "ui/filetransfer/FTAssetFileLoader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/PhotoLibrary.h"
#include "platform/ui/Label.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlatformWarnings.h"
#include "tests/support/TestPictures.h"
#include "tests/support/FileBytes.h"
#include "ui/filetransfer/FTAssetsRootTableViewCell.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxtest::ft_asset_file_loader_test {

namespace {

using oxgui::FTAssetFileLoader;
using oxgui::FTElement;
using oxgui::FTError;
namespace fs = std::filesystem;

// A PNG header followed by `extra` bytes that do not compress: the library
// reads only the header of a picture, a copy takes every byte.
std::string PictureBytes(std::size_t extra, unsigned seed) {
  const std::vector<std::uint8_t> png = TwoColourPng(2, 2);
  std::string bytes(png.begin(), png.end());
  // A seed gives the same bytes in each run, while different seeds give files whose contents can
  // be told apart after a copy.
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < extra; ++i) bytes.push_back(static_cast<char>(random()));
  return bytes;
}

// What the callbacks delivered, as lines.
struct Deliveries {
  // The blocks returned here hold a pointer to this object, so it must stay alive until the queue
  // has run. One delivery becomes one line such as "[a.png/6, b.png/6]", each entry being a name
  // and a file type.
  FTAssetFileLoader::ElementsBlock Elements() {
    return [this](const std::vector<std::shared_ptr<FTElement>>& elements) {
      std::string line = "[";
      for (const auto& element : elements) {
        // The line starts as "[", so a size above 1 means an entry is already there and a
        // separator is needed.
        line += (line.size() > 1 ? ", " : "") + element->fileName() + "/" + std::to_string(element->fileType());
      }
      lines.push_back(line + "]");
      this->elements.push_back(elements);
    };
  }
  FTAssetFileLoader::CopyBlock Copied() {
    return [this](const oxplatform::URL& url) { lines.push_back("copied " + url.path()); };
  }
  oxgui::FTErrorBlock Failed() {
    return [this](const FTError& error) { lines.push_back("failed " + error.localizedDescription); };
  }
  std::vector<std::string> lines;
  std::vector<std::vector<std::shared_ptr<FTElement>>> elements;
};

class FTAssetFileLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = oxplatform::AppHome::Library() / "Photos";
    fs::create_directories(photos_);
    hidden_ = fs::path(oxgui::FTPathHelper::getHiddenDir().path());
  }
  // Undoes what Deny changed, since the device profile is shared and would otherwise carry over
  // into later tests.
  void TearDown() override { oxplatform::ResetDeviceProfile(); }

  void Place(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    WriteFileBytes(folder / name, bytes);
  }
  static void Deny() {
    // Copies the current profile and changes one field, so the other settings stay as they are.
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.photoLibraryAccess = oxplatform::PhotoLibraryAccess::Denied;
    oxplatform::SetDeviceProfile(profile);
  }
  static oxplatform::URL Asset(const std::string& path) {
    return oxplatform::URL::URLWithString("assets-library://asset/" + path);
  }
  // Directory iteration has no fixed order. The tests compare with one name at most; sort the
  // result before comparing more.
  std::vector<std::string> HiddenEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(hidden_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path photos_;
  fs::path hidden_;
};

TEST_F(FTAssetFileLoaderTest, AlbumsComeInTheLibrarysOrderEmptyOnesTooAndOnlyAfterTheRequestReturns) {
  Place(photos_, "top.png", PictureBytes(0, 1));
  Place(photos_ / "Trip", "a.png", PictureBytes(0, 2));
  fs::create_directories(photos_ / "Empty");
  Deliveries got;
  FTAssetFileLoader::loadAssetGroupListWithSuccessBlock(got.Elements(), got.Failed());
  // Nothing may be delivered before the request returns, so the list is still empty until the
  // queue runs.
  EXPECT_TRUE(got.lines.empty());
  oxplatform::RunMainQueueUntilIdle();
  // The saved photos come first although "Empty" sorts before them, and the album without a
  // picture is listed too.
  EXPECT_EQ(got.lines, (std::vector<std::string>{"[Saved Photos/2, Empty/2, Trip/2]"}));
  ASSERT_EQ(got.elements.size(), 1u);
  EXPECT_FALSE(got.elements[0][0]->url());
}

TEST_F(FTAssetFileLoaderTest, EachAlbumOfTheNameDeliversItsPhotosAndAGoneAlbumNothing) {
  Place(photos_, "top.png", PictureBytes(10, 1));
  Place(photos_ / "Trip", "a.png", PictureBytes(20, 2));
  Place(photos_ / "Trip", "b.png", PictureBytes(30, 3));
  // A folder named as the saved photos: two albums of one name.
  Place(photos_ / "Saved Photos", "other.png", PictureBytes(0, 4));

  Deliveries trip;
  FTAssetFileLoader::loadAssetListForGroup("Trip", trip.Elements(), trip.Failed());
  oxplatform::RunMainQueueUntilIdle();
  ASSERT_EQ(trip.elements.size(), 1u);
  ASSERT_EQ(trip.elements[0].size(), 2u);
  const std::shared_ptr<FTElement>& photo = trip.elements[0][0];
  EXPECT_EQ(photo->fileType(), FTElement::kPhoto);
  EXPECT_EQ(photo->fileName(), "a.png");
  EXPECT_EQ(photo->url(), oxgui::FTURL::assetURLWithPath("assets-library://asset/Trip/a.png"));
  EXPECT_EQ(photo->size(), fs::file_size(photos_ / "Trip" / "a.png"));

  Deliveries saved;
  // Two albums carry this name, and each one gives a delivery of its own, so two lines are
  // expected and not one merged list.
  FTAssetFileLoader::loadAssetListForGroup("Saved Photos", saved.Elements(), saved.Failed());
  oxplatform::RunMainQueueUntilIdle();
  // The saved photos hold the top folder's pictures only, the folder of that
  // name its own.
  EXPECT_EQ(saved.lines, (std::vector<std::string>{"[top.png/6]", "[other.png/6]"}));

  Deliveries gone;
  FTAssetFileLoader::loadAssetListForGroup("Gone", gone.Elements(), gone.Failed());
  // Differs from the existing "Trip" only in case, so this shows that names are matched exactly.
  // Neither the success nor the failure block is called.
  FTAssetFileLoader::loadAssetListForGroup("trip", gone.Elements(), gone.Failed());
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_TRUE(gone.lines.empty());
}

TEST_F(FTAssetFileLoaderTest, ALaterCopyOfTheSameFileNameReplacesTheEarlierAndLeavesNoTemporary) {
  const std::string first = PictureBytes(3 * 1024 * 1024 + 17, 5);  // more than one piece
  const std::string second = PictureBytes(100, 6);
  Place(photos_ / "A", "IMG_1.PNG", first);
  Place(photos_ / "B", "IMG_1.PNG", second);
  Deliveries got;
  FTAssetFileLoader::copyAssetForURL(Asset("A/IMG_1.PNG"), got.Copied(), got.Failed());
  EXPECT_TRUE(got.lines.empty());
  oxplatform::RunMainQueueUntilIdle();
  // The copy is named after the file alone, without its album, which is why the photos from A and
  // B meet at the same path.
  const fs::path copy = hidden_ / "IMG_1.PNG";
  EXPECT_EQ(got.lines, std::vector<std::string>{"copied " + copy.string()});
  // Comparing inside EXPECT_TRUE keeps a failure from printing several megabytes.
  EXPECT_TRUE(FileBytes(copy) == first);

  FTAssetFileLoader::copyAssetForURL(Asset("B/IMG_1.PNG"), got.Copied(), got.Failed());
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(got.lines.size(), 2u);
  // The second picture is far shorter than the first, so bytes left over from the first copy would
  // show here.
  EXPECT_TRUE(FileBytes(copy) == second);
  EXPECT_EQ(HiddenEntries(), std::vector<std::string>{"IMG_1.PNG"});
}

TEST_F(FTAssetFileLoaderTest, APhotoTheLibraryNoLongerHasCallsNothing) {
  Deliveries got;
  LogCapture log;
  FTAssetFileLoader::copyAssetForURL(Asset("Trip/gone.png"), got.Copied(), got.Failed());
  // This path climbs out of the photo folder and must be treated like a photo that is not there.
  FTAssetFileLoader::copyAssetForURL(Asset("../Preferences/x.png"), got.Copied(), got.Failed());
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_TRUE(got.lines.empty());
  EXPECT_TRUE(HiddenEntries().empty());
}

TEST_F(FTAssetFileLoaderTest, AWriteThatFailsReportsTheFailureAndLeavesNeitherTemporaryNorCopy) {
  // At a little over 2 MiB the picture passes the 1 MiB limit set below, so the copy starts well
  // and fails part of the way through.
  Place(photos_ / "Trip", "big.png", PictureBytes(2 * 1024 * 1024, 7));
  Deliveries got;
  LogCapture log;
  // The disk is full past 1 MiB: writes beyond fail (the signal ignored, the
  // call reports EFBIG).
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit.rlim_cur = 1024 * 1024;
  // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again, so
  // lowering that one would prevent the restore below.
  limit.rlim_max = saved.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit is lifted again before the queue runs, so the writing has to happen inside this
  // call; only the report waits for the queue.
  FTAssetFileLoader::copyAssetForURL(Asset("Trip/big.png"), got.Copied(), got.Failed());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  oxplatform::RunMainQueueUntilIdle();
  // The expected text is built from the error code, so it follows the wording of the standard
  // library in use.
  const std::string why = std::make_error_code(std::errc::file_too_large).message();
  EXPECT_EQ(got.lines, std::vector<std::string>{"failed " + why});
  EXPECT_TRUE(HiddenEntries().empty());
  EXPECT_TRUE(log.Contains(L"FTAssetFileLoader: copy of assets-library://asset/Trip/big.png failed: ", 300));
}

TEST_F(FTAssetFileLoaderTest, APhotoCutShortWhileCopiedFailsAndKeepsTheEarlierCopy) {
  const std::string bytes = PictureBytes(5000, 8);
  Place(photos_, "shot.png", bytes);
  WriteFileBytes(hidden_ / "shot.png", "earlier copy");
  auto library = oxplatform::PhotoLibrary::Create();
  std::shared_ptr<oxplatform::Asset> asset;
  // The asset is needed on the next line without running the queue, so this lookup has to call its
  // block before it returns.
  library->assetForURL("assets-library://asset/shot.png", [&](const auto& found) { asset = found; }, nullptr);
  ASSERT_TRUE(asset);
  // The asset was looked up at its full size and the file then shrinks to 100 bytes, so the copy
  // runs out of data early.
  fs::resize_file(photos_ / "shot.png", 100);
  LogCapture log;
  // Calls the copying step directly, because copyAssetForURL does its own lookup and leaves no
  // moment to shorten the file between lookup and copy.
  const std::error_code error = FTAssetFileLoader::copyAssetRepresentation(
      asset->defaultRepresentation(), oxplatform::URL::FileURLWithPath((hidden_ / "shot.png").string()));
  EXPECT_EQ(error, std::make_error_code(std::errc::io_error));
  // The old content survives a failed copy, so the target may be replaced only once the new copy
  // is complete.
  EXPECT_EQ(FileBytes(hidden_ / "shot.png"), "earlier copy");
  EXPECT_EQ(HiddenEntries(), std::vector<std::string>{"shot.png"});
  EXPECT_TRUE(log.Contains(L"FTAssetFileLoader: copy of assets-library://asset/shot.png failed: ", 300));
  // A target that is no file path: refused.
  EXPECT_EQ(FTAssetFileLoader::copyAssetRepresentation(asset->defaultRepresentation(),
                                                       oxplatform::URL::URLWithString("https://x/y.png")),
            std::make_error_code(std::errc::invalid_argument));
}

TEST_F(FTAssetFileLoaderTest, DeniedAccessDeliversNoListsAndFailsCopiesWithAPlatformLine) {
  Place(photos_ / "Trip", "a.png", PictureBytes(0, 9));
  Deny();
  Deliveries got;
  PlatformWarnings warnings;
  // The lists' models give no failure callback: nothing at all.
  FTAssetFileLoader::loadAssetGroupListWithSuccessBlock(got.Elements(), nullptr);
  FTAssetFileLoader::loadAssetListForGroup("Trip", got.Elements(), nullptr);
  FTAssetFileLoader::copyAssetForURL(Asset("Trip/a.png"), got.Copied(), nullptr);
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_TRUE(got.lines.empty());
  // One line from three requests: only the copy writes it, the two lists stay silent.
  EXPECT_EQ(warnings.Count("Error transfering asset to sandbox: "), 1u);

  FTAssetFileLoader::loadAssetGroupListWithSuccessBlock(got.Elements(), got.Failed());
  FTAssetFileLoader::copyAssetForURL(Asset("Trip/a.png"), got.Copied(), got.Failed());
  oxplatform::RunMainQueueUntilIdle();
  const std::string denied = "failed access to the photo library was denied";
  // With a failure block, the list and the copy report the same reason, one line each.
  EXPECT_EQ(got.lines, (std::vector<std::string>{denied, denied}));
  // The count includes the earlier copy without a failure block, so the line is written whether or
  // not a block is given.
  EXPECT_EQ(warnings.Count("Error transfering asset to sandbox: access to the photo library was denied"), 2u);
  EXPECT_TRUE(HiddenEntries().empty());
}

TEST(FTAssetsRootTableViewCellTest, LoadedFromTheStoryboardItShowsThePhotoLibrarysName) {
  oxhelper::ResetTranslationForTesting();
  oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  oxgui::FTAssetsRootTableViewCell cell(oxplatform::TableViewCellStyle::Default, "assetsRoot");
  // The cell is built by hand here, so the step that follows loading from a storyboard has to be
  // called explicitly.
  cell.awakeFromNib();
  EXPECT_EQ(cell.textLabel()->text()->ToUtf8(), oxhelper::TLC("IDS_FT_ASSET_DIR_NAME")->ToUtf8());
  // The fixed word backs up the comparison above, which would also pass if both sides failed to
  // translate in the same way.
  EXPECT_EQ(cell.textLabel()->text()->ToUtf8(), "Photos");
  oxhelper::ResetTranslationForTesting();
}

}  // namespace
}  // namespace oxtest::ft_asset_file_loader_test
