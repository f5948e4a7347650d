/*
 * Checks how file-transfer elements are made and compared. The factories for local paths read the
 * disk, so the tests first write entries below the app's documents folder and then compare kind,
 * name, size and address with what was written. The factories for photos and remote paths take
 * these values as arguments and need no entry on the disk. The later tests build elements directly
 * from a kind and an address, to show which kinds can be edited and that equality goes by the
 * address alone.
 */
#include "ui/filetransfer/FTElement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/AppHome.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxtest::ft_element_test {

namespace {

using oxgui::FTElement;
using oxgui::FTURL;
namespace fs = std::filesystem;

TEST(FTElementTest, TheFactoriesGiveKindAddressNameAndSize) {
  const fs::path documents = oxplatform::AppHome::Documents();
  fs::create_directories(documents / "Folder");
  std::ofstream(documents / "notes.txt") << "1234567";
  // The size of a folder depends on the file system, so the expected value is read from the disk
  // and not written as a number.
  struct stat folderEntry {};
  ASSERT_EQ(::lstat((documents / "Folder").c_str(), &folderEntry), 0);

  const auto folder = FTElement::elementWithPath(FTURL::localURLWithPath((documents / "Folder").string()));
  EXPECT_EQ(folder->fileType(), FTElement::kFolder);
  EXPECT_EQ(folder->fileName(), "Folder");
  EXPECT_EQ(folder->size(), static_cast<std::uint64_t>(folderEntry.st_size));
  EXPECT_EQ(folder->url(), FTURL::localURLWithPath((documents / "Folder").string()));

  const auto file = FTElement::elementWithPath(FTURL::localURLWithPath((documents / "notes.txt").string()));
  EXPECT_EQ(file->fileType(), FTElement::kFile);
  EXPECT_EQ(file->fileName(), "notes.txt");
  EXPECT_EQ(file->size(), 7u);

  const auto appDocuments = FTElement::elementWithAppDocumentPath();
  EXPECT_EQ(appDocuments->fileType(), FTElement::kFolder);
  EXPECT_EQ(appDocuments->url(), oxgui::FTPathHelper::getAppDocumentDir());

  const auto assets = FTElement::elementWithAssetsRoot();
  EXPECT_EQ(assets->fileType(), FTElement::kAssetsRoot);
  // The photo root stands for no single place: its address is an empty optional, so a caller must
  // test url() before using it.
  EXPECT_FALSE(assets->url());
  EXPECT_EQ(assets->fileName(), "");
  EXPECT_EQ(assets->size(), 0u);

  const auto album = FTElement::elementWithAssetGroup("Saved Photos");
  EXPECT_EQ(album->fileType(), FTElement::kAlbum);
  EXPECT_FALSE(album->url());
  EXPECT_EQ(album->fileName(), "Saved Photos");

  const auto photo = FTElement::elementWithAssetRepresentation("a.png", "assets-library://asset/a.png", 1234);
  EXPECT_EQ(photo->fileType(), FTElement::kPhoto);
  EXPECT_EQ(photo->fileName(), "a.png");
  EXPECT_EQ(photo->url(), FTURL::assetURLWithPath("assets-library://asset/a.png"));
  EXPECT_EQ(photo->url()->scheme(), "assets-library");
  EXPECT_EQ(photo->size(), 1234u);

  // The name of a remote element is the last part of its path: "C:" is its own name, and
  // "C:/Data/a.doc" gives "a.doc".
  const auto drive = FTElement::elementWithRemotePath(FTURL::remoteURLWithPath("C:"), FTElement::kDrive, 0);
  EXPECT_EQ(drive->fileName(), "C:");
  const auto remoteFile =
      FTElement::elementWithRemotePath(FTURL::remoteURLWithPath("C:/Data/a.doc"), FTElement::kFile, 99);
  EXPECT_EQ(remoteFile->fileName(), "a.doc");
  EXPECT_EQ(remoteFile->size(), 99u);

  const auto root = FTElement::elementWithRemoteRootPath();
  EXPECT_EQ(root->fileType(), FTElement::kRemoteRoot);
  EXPECT_EQ(root->url(), FTURL::remoteURLWithPath(""));
  EXPECT_EQ(root->fileName(), "");
  // A drive's path is its name appended to the root.
  EXPECT_EQ(root->url()->URLByAppendingPathComponent("C:").path(), "C:");
}

TEST(FTElementTest, TheDeviceRootIsMadeInAFreshHomeAndStillGivenWhenItCannotBe) {
  const fs::path userFiles = oxplatform::AppHome::Documents() / "UserFiles";
  // If the folder were there already, the check after the call would say nothing about who made
  // it.
  ASSERT_FALSE(fs::exists(userFiles));
  const auto root = FTElement::elementWithRootPath();
  EXPECT_TRUE(fs::is_directory(userFiles));
  EXPECT_EQ(root->fileType(), FTElement::kFolder);
  EXPECT_EQ(root->fileName(), "UserFiles");
  EXPECT_EQ(root->url(), oxgui::FTPathHelper::getUserDataPath());

  // The documents folder is a file: nothing can be made below it.
  const fs::path home = oxplatform::AppHome::Root();
  // The whole folder has to go before a plain file can take its name. The factory then still
  // returns an element with the intended address, but with the kind and size of a path where
  // nothing is found.
  fs::remove_all(home / "Documents");
  std::ofstream(home / "Documents") << "in the way";
  const auto unmade = FTElement::elementWithRootPath();
  EXPECT_EQ(unmade->fileType(), FTElement::kFile);
  EXPECT_EQ(unmade->size(), 0u);
  EXPECT_EQ(unmade->url()->path(), (home / "Documents" / "UserFiles").string());
}

TEST(FTElementTest, EditabilityFollowsTheKind) {
  // Kinds 0 and 4 can be edited themselves; 0, 1 and 3 allow changes to what they contain. Kind 4
  // is the exact reverse of 1 and 3, so neither answer can be derived from the other.
  const struct {
    std::uint32_t kind;
    bool editable, contentEditable;
  } cases[] = {
      {0, true, true},   {1, false, true},  {2, false, false}, {3, false, true},
      {4, true, false},  {5, false, false}, {6, false, false}, {7, false, false},
  };
  for (const auto& c : cases) {
    const FTElement element(c.kind, FTURL::remoteURLWithPath("x"), "x", 0);
    EXPECT_EQ(element.isEditable(), c.editable) << c.kind;
    EXPECT_EQ(element.isContentEditable(), c.contentEditable) << c.kind;
  }
}

TEST(FTElementTest, ElementsAreEqualByAddressAndThoseWithoutOneEqualNothing) {
  // A slash at the end does not count, so "/a/" and "/a" are one address. Kind, name and size
  // differ here and are ignored, and the hashes must agree as well or hashed lookups would miss
  // equal elements. The local element has the same path but another scheme, which makes it
  // unequal.
  const FTElement a(FTElement::kFile, FTURL::remoteURLWithPath("/a/"), "a", 1);
  const FTElement sameAddress(FTElement::kFolder, FTURL::remoteURLWithPath("/a"), "other", 2);
  const FTElement local(FTElement::kFile, FTURL::localURLWithPath("/a"), "a", 1);
  EXPECT_TRUE(a.isEqual(sameAddress));
  EXPECT_EQ(a.hash(), sameAddress.hash());
  EXPECT_FALSE(a.isEqual(local));
  const auto album = FTElement::elementWithAssetGroup("A");
  const auto sameAlbum = FTElement::elementWithAssetGroup("A");
  EXPECT_FALSE(album->isEqual(*sameAlbum));
  // Without an address an element is not even equal to itself, so a search by isEqual cannot find
  // an album.
  EXPECT_FALSE(album->isEqual(*album));
  EXPECT_FALSE(album->isEqual(a));
  EXPECT_FALSE(a.isEqual(*album));
}

}  // namespace
}  // namespace oxtest::ft_element_test
