/*
 * Checks the helpers below the file lists: the fixed folders of the app, kind and size of a path,
 * grouping by extension, icons and readable sizes. Folder and entry tests work on real entries in
 * the app's documents folder, while extensions and icons are decided from the name and kind
 * without a file. Most tests run a table of inputs against one or more static functions. The size
 * test also switches the current locale, which the formatter reads at each call.
 */
#include "ui/filetransfer/FTFileHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/Locale.h"
#include "ui/filetransfer/FTFileSize.h"
#include "ui/filetransfer/FTFiletransferIcons.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxtest::ft_file_helper_test {

namespace {

using oxgui::FTFileHelper;
using oxgui::FTURL;
namespace fs = std::filesystem;

TEST(FTFileHelperTest, TheFourFoldersLieInTheDocumentsFolderAndTheLastTwoAreMadeWhenAskedFor) {
  const fs::path documents = oxplatform::AppHome::Documents();
  const FTURL appDocuments = oxgui::FTPathHelper::getAppDocumentDir();
  EXPECT_TRUE(appDocuments.hasLocalScheme());
  EXPECT_EQ(appDocuments.path(), documents.string());

  const FTURL userData = oxgui::FTPathHelper::getUserDataPath();
  EXPECT_EQ(userData.path(), (documents / "UserFiles").string());
  EXPECT_FALSE(fs::exists(documents / "UserFiles"));  // the device-root element makes it

  const FTURL hidden = oxgui::FTPathHelper::getHiddenDir();
  EXPECT_EQ(hidden.path(), (documents / "ox_Hidden_dir").string());
  EXPECT_TRUE(fs::is_directory(documents / "ox_Hidden_dir"));

  // Making this folder also makes UserFiles above it, so the check that UserFiles is absent has to
  // come before this call.
  const FTURL temp = oxgui::FTPathHelper::getUserTempDir();
  EXPECT_EQ(temp.path(), (documents / "UserFiles" / "FilesFromOtherApps").string());
  EXPECT_TRUE(fs::is_directory(documents / "UserFiles" / "FilesFromOtherApps"));
  EXPECT_TRUE(temp.hasLocalScheme() && hidden.hasLocalScheme() && userData.hasLocalScheme());
}

TEST(FTFileHelperTest, AFolderThatCannotBeMadeStillGivesItsAddress) {
  // A file where the folder above would have to be.
  const fs::path documents = oxplatform::AppHome::Documents();
  std::ofstream(documents / "UserFiles") << "in the way";
  EXPECT_EQ(oxgui::FTPathHelper::getUserTempDir().path(), (documents / "UserFiles" / "FilesFromOtherApps").string());
  // The failed attempt must leave the file in the way as it was, neither removed nor replaced by a
  // folder.
  EXPECT_TRUE(fs::is_regular_file(documents / "UserFiles"));
}

TEST(FTFileHelperTest, KindAndSizeAreThoseOfTheEntryItselfWithoutFollowingLinks) {
  const fs::path documents = oxplatform::AppHome::Documents();
  fs::create_directories(documents / "folder");
  std::ofstream(documents / "five.txt") << "12345";
  fs::create_directory_symlink(documents / "folder", documents / "folder-link");
  fs::create_symlink(documents / "five.txt", documents / "file-link");
  // Folders and links have sizes that depend on the file system and the path length, so both are
  // read with lstat, which describes the link itself and not its target.
  struct stat folderEntry {};
  ASSERT_EQ(::lstat((documents / "folder").c_str(), &folderEntry), 0);
  struct stat linkEntry {};
  ASSERT_EQ(::lstat((documents / "folder-link").c_str(), &linkEntry), 0);

  // Kind 0 is a folder and 4 is what everything else here gets, a link to a folder included. A
  // missing path also gives 4 with size 0, so these two calls cannot tell it from an empty file.
  const struct {
    const char* name;
    std::uint32_t type;
    std::uint64_t size;
  } cases[] = {
      {"folder", 0, static_cast<std::uint64_t>(folderEntry.st_size)},
      {"five.txt", 4, 5},
      {"folder-link", 4, static_cast<std::uint64_t>(linkEntry.st_size)},  // the link, not the folder
      {"missing", 4, 0},
  };
  for (const auto& c : cases) {
    const FTURL url = FTURL::localURLWithPath((documents / c.name).string());
    EXPECT_EQ(FTFileHelper::getTypeFromPath(url), c.type) << c.name;
    EXPECT_EQ(FTFileHelper::getSizeFromPath(url), c.size) << c.name;
  }
}

TEST(FTFileHelperTest, KindsGoByTheLowerCasedExtension) {
  // The extension is taken from the last part of the path, after its last dot, in lower case. So
  // "/a/b.dir/notes.Properties" gives "properties" and the dot in "b.dir" is ignored,
  // "archive.tar.gz" gives "gz", and a slash at the end is dropped before looking. The groups do
  // not overlap in these rows: "xlsx" is an Open XML file but not a document.
  const struct {
    const char* name;
    const char* extension;
    bool image, document, openXML, text;
  } cases[] = {
      {"REPORT.PDF", "pdf", false, true, false, false},
      {"Sheet.XLSX", "xlsx", false, false, true, false},
      {"Makefile", "", false, false, false, false},
      {"IMG.JPG", "jpg", true, false, false, false},
      {"main.cpp", "cpp", false, false, false, true},
      {"/a/b.dir/notes.Properties", "properties", false, false, false, true},
      {"archive.tar.gz", "gz", false, false, false, false},
      {".txt", "", false, false, false, false},  // a hidden name, no extension
      {"a.", "", false, false, false, false},
      {"pic.tiff/", "tiff", true, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FTFileHelper::getFileExtensionFromFileName(c.name), c.extension) << c.name;
    EXPECT_EQ(FTFileHelper::isImageFile(c.name), c.image) << c.name;
    EXPECT_EQ(FTFileHelper::isDocumentFile(c.name), c.document) << c.name;
    EXPECT_EQ(FTFileHelper::isOpenXMLDocumentFile(c.name), c.openXML) << c.name;
    EXPECT_EQ(FTFileHelper::isTextFile(c.name), c.text) << c.name;
  }
  // Bound by reference, because the address is compared further down; a copy would make that check
  // fail.
  const auto& texts = FTFileHelper::textFileExtensions();
  ASSERT_EQ(texts.size(), 95u);
  // Three positions together with the size fix the order of the list, so an entry added or moved
  // in front of "pl" shows up here.
  EXPECT_EQ(texts.front(), "ada");
  EXPECT_EQ(texts[58], "pl");
  EXPECT_EQ(texts.back(), "yml");
  EXPECT_EQ(&texts, &FTFileHelper::textFileExtensions());  // built once
  EXPECT_EQ(FTFileHelper::imageFileExtensions().size(), 9u);
  EXPECT_EQ(FTFileHelper::documentFileExtensions(), (std::vector<std::string>{"doc", "pdf", "ppt", "xls"}));
  EXPECT_EQ(FTFileHelper::openXMLFileExtensions(), (std::vector<std::string>{"docx", "pptx", "xlsx"}));
}

TEST(FTFileHelperTest, IconsFollowTheFirstMatchingRuleAndExistInTheBundle) {
  // The kind is asked before the name: a folder called "a.pdf" keeps the folder icon. For a file
  // the extension decides, and old and new formats share an icon, as "letter.DOCX" gets
  // document-doc.png. Where neither gives a match, the unknown icon is used, so there is a name
  // for each row.
  const struct {
    std::uint32_t type;
    const char* name;
    const char* image;
  } cases[] = {
      {4, "REPORT.PDF", "document-pdf.png"}, {4, "Sheet.XLSX", "document-xls.png"},
      {4, "Makefile", "document-unknown.png"}, {4, "IMG.JPG", "document-img.png"},
      {4, "main.cpp", "document-txt.png"},   {6, "a.png", "document-img.png"},
      {4, "slides.pptx", "document-ppt.png"}, {7, "", "document-unknown.png"},
      {0, "a.pdf", "folder"},                {1, "", "folder"},
      {2, "Album", "folder"},                {3, "C:", "drive"},
      {5, "", "document-unknown.png"},       {4, "letter.DOCX", "document-doc.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oxgui::FTFiletransferIcons::imageNameFromFileType(c.type, c.name), c.image) << c.type << " " << c.name;
    // The name alone could be right while the bundle holds no such image; loading it checks both.
    // The assertion ends the test at the first one that is absent.
    const oxplatform::ImageRef image = oxgui::FTFiletransferIcons::imageFromFileType(c.type, c.name);
    ASSERT_NE(image, nullptr) << c.image;
  }
}

// A missing text becomes "(nil)", so a failed conversion shows as a wrong string in the report
// instead of a null access.
std::string Size(std::uint64_t bytes) {
  const auto text = oxgui::FTFileSize::readableFileSizeStringForBytes(bytes);
  return text ? text->ToUtf8() : std::string("(nil)");
}

TEST(FTFileHelperTest, SizesHaveTwoDecimalsInUnitsOf1024WithTheUsersSeparator) {
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  // The unit is chosen before rounding: 1048575 bytes are just under 1024 KB, so they stay in KB
  // and round up to "1024.00 KB". 1536 / 1024 gives "1.50 KB". GB is the largest unit, and from
  // 1024 GB on, which is 1099511627776, the count falls back to plain bytes.
  const struct {
    std::uint64_t bytes;
    const char* english;
    const char* german;
  } cases[] = {
      {0, "0.00 Bytes", "0,00 Bytes"},
      {1023, "1023.00 Bytes", "1023,00 Bytes"},
      {1024, "1.00 KB", "1,00 KB"},
      {1536, "1.50 KB", "1,50 KB"},
      {1048575, "1024.00 KB", "1024,00 KB"},
      {1048576, "1.00 MB", "1,00 MB"},
      {1073741824, "1.00 GB", "1,00 GB"},
      {1099511627775, "1024.00 GB", "1024,00 GB"},
      {1099511627776, "1099511627776.00 Bytes", "1099511627776,00 Bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(Size(c.bytes), c.english) << c.bytes;
  // The same inputs again: only the decimal separator changes, and large numbers get no grouping
  // marks in either locale.
  oxplatform::SetCurrentLocaleIdentifier("de_DE");
  for (const auto& c : cases) EXPECT_EQ(Size(c.bytes), c.german) << c.bytes;
  oxplatform::SetCurrentLocaleIdentifier("");
  // The largest count still reads as bytes.
  EXPECT_EQ(Size(UINT64_MAX), "18446744073709551616.00 Bytes");
}

}  // namespace
}  // namespace oxtest::ft_file_helper_test
