/*
 * Checks how files on disk are turned into File descriptions and how a received description is
 * turned back into the attributes to apply. Describing reads the entry's own status, without
 * following links, and puts the kind, link target and extended attributes into named text
 * attributes. The way back, BuildFileAttributeDictionary, filters: it keeps permission bits and
 * user attributes and counts what it drops. The rest covers the root entries, one-level directory
 * listings and setting modification times. Tests that touch the disk work in their own directory,
 * and one skips itself where the file system keeps no user attributes.
 */
#include "datatransceiver/files/FileController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "core/runtime/HelperFuncs.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/FileControllerDarwin.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/LogCapture.h"

namespace oxtest::file_controller_test {

using oxdatatransceiver::File;
using oxdatatransceiver::FileAttributeDictionary;
using oxdatatransceiver::FileAttributes;
using oxdatatransceiver::FileController;
using oxdatatransceiver::FileControllerDarwin;
using oxdatatransceiver::FilePermissions;
using oxdatatransceiver::FileTime;
namespace names = oxdatatransceiver::FileAttributeNames;
using Type = FileAttributeDictionary::Type;

// The text of time zero, which a missing entry reports for all three of its times. A File that was
// never filled has empty text instead.
constexpr wchar_t kEpoch[] = L"1970-01-01T00:00:00,000000000";

// Inspects `path` but reports `name` as the entry's path, so a test can pair a real file with a
// name that doesn't exist on disk.
std::shared_ptr<File> Describe(const std::filesystem::path& path, const std::string& name) {
  return FileController::GetFileInfo(path.string(), name);
}

// Each kind of entry is told apart by its attributes: a directory has a marker with an empty
// value, a link has its target text, and a plain file has none.
TEST(FileControllerTest, DescribesDirectoriesLinksAndFilesByTheirOwnStatus) {
  const std::filesystem::path dir = MakeTestDirectory("controller");
  std::filesystem::create_directory(dir / "sub");
  WriteTestFile(dir / "file", "hello");
  ::chmod((dir / "file").c_str(), 0640);
  // The target "t" doesn't exist, so any attempt to follow the link would fail. Its length of one
  // byte is also the link's size.
  std::filesystem::create_symlink("t", dir / "link");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "to-sub");

  const auto sub = Describe(dir / "sub", "sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->GetPath(), "sub");
  EXPECT_TRUE(sub->GetAttributes().Contains(names::kDirectory));
  EXPECT_EQ(sub->GetAttributes().Value(names::kDirectory), L"");
  EXPECT_EQ(sub->GetSize(), 0u);

  const auto file = Describe(dir / "file", "file");
  EXPECT_TRUE(file->GetAttributes().Empty());
  EXPECT_EQ(file->GetSize(), 5u);
  // Only the permission bits are reported, without the file type bits that stat puts in the same
  // field.
  EXPECT_EQ(file->GetPermissions().GetMode(), 0640u);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "file").c_str(), &status), 0);
  // The fraction of a second is dropped: the expected time has zero nanoseconds whatever the file
  // system stored.
  EXPECT_EQ(file->GetLastWriteTime(), FileTime(status.st_mtim.tv_sec, 0));
  // The access time reported is a copy of the last write time in value, not a time of its own.
  EXPECT_EQ(file->GetLastAccessTime(), file->GetLastWriteTime());
  EXPECT_NE(file->GetCreationTime().GetText(), L"");

  // A link is the link: its target text and its own size, never followed.
  const auto link = Describe(dir / "link", "link");
  EXPECT_EQ(link->GetAttributes().Value(names::kPosixSymLink), L"t");
  EXPECT_EQ(link->GetAttributes().Size(), 1u);
  EXPECT_EQ(link->GetSize(), 1u);
  const auto toSub = Describe(dir / "to-sub", "to-sub");
  // A link to a directory must not carry the directory marker, or a reader would take it for a
  // folder to descend into.
  EXPECT_FALSE(toSub->GetAttributes().Contains(names::kDirectory));
  EXPECT_EQ(toSub->GetAttributes().Value(names::kPosixSymLink), oxhelper::StringToWString((dir / "sub").string()));

  // A name in decomposed Unicode comes back precomposed; one that is no
  // UTF-8 keeps its bytes.
  EXPECT_EQ(Describe(dir / "file", "e\xcc\x81")->GetPath(), "\xc3\xa9");
  EXPECT_EQ(Describe(dir / "file", "a\xff")->GetPath(), "a\xff");

  const auto missing = Describe(dir / "missing", "missing");
  // A missing path still yields a File, never null: it keeps its name and has no attributes, size
  // 0 and mode 0.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->GetPath(), "missing");
  EXPECT_TRUE(missing->GetAttributes().Empty());
  EXPECT_EQ(missing->GetSize(), 0u);
  EXPECT_EQ(missing->GetPermissions().GetMode(), 0u);
  EXPECT_EQ(missing->GetCreationTime().GetText(), kEpoch);
  EXPECT_EQ(missing->GetLastWriteTime().GetText(), kEpoch);
  EXPECT_EQ(missing->GetLastAccessTime().GetText(), kEpoch);

  // An empty path changes nothing: the creation time keeps its empty text rather than becoming the
  // epoch text of a missing file.
  File untouched("x");
  FileControllerDarwin::FillFileFromPath(untouched, "");
  EXPECT_EQ(untouched.GetCreationTime().GetText(), L"");
}

// Values are raw bytes, so they travel as Base64 inside a JSON object: the bytes 01 02 become
// "AQI=", and building the dictionary decodes them to the same two bytes.
TEST(FileControllerTest, UserExtendedAttributesTravelAsBase64InJsonAndComeBack) {
  const std::filesystem::path dir = MakeTestDirectory("controller");
  WriteTestFile(dir / "tagged", "x");
  const char bytes[] = {1, 2};
  // Not every file system accepts user attributes, and a refusal here says nothing about the code
  // under test.
  if (::setxattr((dir / "tagged").c_str(), "user.tag", bytes, sizeof bytes, 0) != 0)
    GTEST_SKIP() << "the test's file system keeps no user attributes";

  const auto file = Describe(dir / "tagged", "tagged");
  EXPECT_EQ(file->GetAttributes().Value(names::kDarwinExtendedAttributes), L"{\"user.tag\":\"AQI=\"}");
  const FileAttributeDictionary dictionary = FileControllerDarwin::BuildFileAttributeDictionary(file);
  const std::vector<std::pair<std::string, std::string>> expected = {{"user.tag", std::string("\x01\x02", 2)}};
  EXPECT_EQ(dictionary.extendedAttributes, expected);
  EXPECT_EQ(dictionary.notApplied, 0u);
}

// A partner's description must not grant more than ordinary permissions or set attributes outside
// the user namespace. What is dropped is counted and logged, and the rest of the entry still
// applies.
TEST(FileControllerTest, AReceivedEntryGetsOnlyPermissionBitsAndUserAttributes) {
  const auto received = std::make_shared<File>("upload");
  received->SetSize(42);
  // 04755 is the set-user-ID bit plus 0755; the bit is dropped, counted once, and 0755 remains.
  received->SetPermissions(FilePermissions(04755));
  FileAttributes attributes;
  // Only "user.a" passes. "security.capability" and "trusted.x" lie outside the user namespace,
  // "user." has no name after its prefix, and the value of "user.n" is a number instead of Base64
  // text.
  attributes.Set(names::kDarwinExtendedAttributes,
                 L"{\"user.a\":\"AQI=\",\"security.capability\":\"AQAAAg==\",\"trusted.x\":\"AA==\",\"user.\":\"AA==\","
                 L"\"user.n\":7}");
  // This attribute is ignored without being counted: the five below are already made up by the
  // mode bit and the four rejected extended attributes.
  attributes.Set(names::kDarwinHfsCreatorCode, L"1234");
  received->SetAttributes(attributes);
  // Both times are beyond a signed 32-bit count of seconds, the second by exactly one (2147483648
  // is 2 to the power of 31), so a narrowing anywhere would change them.
  received->SetCreationTime(FileTime(4102444800LL, 0));
  received->SetLastWriteTime(FileTime(2147483648LL, 0));

  LogCapture log;
  const FileAttributeDictionary dictionary = FileControllerDarwin::BuildFileAttributeDictionary(received);
  EXPECT_EQ(dictionary.type, Type::kRegular);
  EXPECT_EQ(dictionary.size, 42u);
  EXPECT_EQ(dictionary.mode, 0755u);
  const std::vector<std::pair<std::string, std::string>> userOnly = {{"user.a", std::string("\x01\x02", 2)}};
  EXPECT_EQ(dictionary.extendedAttributes, userOnly);
  EXPECT_EQ(dictionary.creationSeconds, 4102444800LL);
  EXPECT_EQ(dictionary.modificationSeconds, 2147483648LL);
  // The set-user-ID bit, three foreign names and a value that is no text.
  EXPECT_EQ(dictionary.notApplied, 5u);
  EXPECT_TRUE(log.Contains(L"BuildFileAttributeDictionary: 5 attributes not applied", 200));

  log.Clear();
  auto directory = std::make_shared<File>("d");
  FileAttributes directoryAttributes;
  directoryAttributes.Set(names::kDirectory, L"");
  // Text that can't be parsed counts as one attribute not applied, and the entry is still
  // recognised as a directory.
  directoryAttributes.Set(names::kDarwinExtendedAttributes, L"not json");
  directory->SetAttributes(directoryAttributes);
  const FileAttributeDictionary forDirectory = FileControllerDarwin::BuildFileAttributeDictionary(directory);
  EXPECT_EQ(forDirectory.type, Type::kDirectory);
  // No permissions were set on this entry, so the mode is absent. That differs from a mode of 0,
  // which would take all access away.
  EXPECT_FALSE(forDirectory.mode.has_value());
  EXPECT_EQ(forDirectory.notApplied, 1u);

  auto link = std::make_shared<File>("l");
  FileAttributes linkAttributes;
  linkAttributes.Set(names::kPosixSymLink, L"t");
  link->SetAttributes(linkAttributes);
  // Even with a mode set, a link gets none: changing the mode through a link would normally act on
  // its target.
  link->SetPermissions(FilePermissions(04000));
  const FileAttributeDictionary forLink = FileControllerDarwin::BuildFileAttributeDictionary(link);
  EXPECT_EQ(forLink.type, Type::kSymbolicLink);
  EXPECT_FALSE(forLink.mode.has_value());

  // A null file is allowed and yields the kind kNone.
  EXPECT_EQ(FileControllerDarwin::BuildFileAttributeDictionary(nullptr).type, Type::kNone);
}

// The argument decides whether the home directory is listed after the root. The root is marked by
// the value of its directory attribute, the home by a second attribute naming it as documents.
TEST(FileControllerTest, RootEntriesAreTheRootAndTheHomeAsDocuments) {
  const auto only = FileController::GetInstance()->GetRootEntries(0);
  ASSERT_EQ(only->GetFileCount(), 1u);
  EXPECT_EQ(only->GetBasePath(), "");
  EXPECT_EQ(only->GetFile(0)->GetPath(), "/");
  EXPECT_EQ(only->GetFile(0)->GetAttributes().Value(names::kDirectory), names::kDirectoryRoot);

  const auto both = FileController::GetInstance()->GetRootEntries(1);
  ASSERT_EQ(both->GetFileCount(), 2u);
  const auto home = both->GetFile(1);
  EXPECT_EQ(home->GetPath(), oxhelper::WStringToString(oxhelper::GetHomeDirectory()));
  EXPECT_TRUE(home->GetAttributes().Contains(names::kDirectory));
  EXPECT_EQ(home->GetAttributes().Value(names::kDirectory), L"");
  EXPECT_EQ(home->GetAttributes().Value(names::kWindowsSpecialDir), names::kWindowsSpecialDirDocuments);
  // Both calls must return the same instance.
  EXPECT_EQ(FileController::GetInstance(), FileController::GetInstance());
}

// A path that is a file and a path that is missing fail with the same error, 3. It is reset before
// each call so that an earlier failure can't satisfy a later check.
TEST(FileControllerTest, GetContentsOfDirectoryListsOneLevel) {
  const std::filesystem::path dir = MakeTestDirectory("controller");
  WriteTestFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "full");
  WriteTestFile(dir / "full" / "a", "1");
  std::filesystem::create_directory(dir / "full" / "b");
  WriteTestFile(dir / "full" / "b" / "deeper", "2");

  std::vector<std::shared_ptr<File>> list;
  int error = 0;
  EXPECT_FALSE(oxdatatransceiver::GetContentsOfDirectory((dir / "file").string(), list, error));
  EXPECT_EQ(error, 3);
  error = 0;
  EXPECT_FALSE(oxdatatransceiver::GetContentsOfDirectory((dir / "missing").string(), list, error));
  EXPECT_EQ(error, 3);
  error = 0;
  EXPECT_TRUE(oxdatatransceiver::GetContentsOfDirectory((dir / "empty").string(), list, error));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(oxdatatransceiver::GetContentsOfDirectory((dir / "full").string(), list, error));
  // Listing order isn't fixed, so the names are compared as a set. They are relative to the listed
  // folder, and "deeper" inside "b" must not appear.
  std::set<std::string> listed;
  for (const auto& file : list) listed.insert(file->GetPath());
  EXPECT_EQ(listed, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(error, 0);
}

TEST(FileControllerTest, SetFileModificationTimeKeepsDatesPast2038AndLogsAFailure) {
  const std::filesystem::path dir = MakeTestDirectory("controller");
  WriteTestFile(dir / "file", "x");
  // 4102444800 is more than 2147483647, the largest signed 32-bit value, so the seconds have to
  // stay 64 bits wide all the way to the file system.
  FileController::SetFileModificationTime((dir / "file").string(), 4102444800LL);
  EXPECT_EQ(Describe(dir / "file", "file")->GetLastWriteTime().GetText(), L"2100-01-01T00:00:00,000000000");
  // Times before 1970 are negative: 1950 lies 20 years earlier, 7305 days with five leap days, and
  // 7305 * 86400 = 631152000.
  FileController::SetFileModificationTime((dir / "file").string(), -631152000LL);
  EXPECT_EQ(Describe(dir / "file", "file")->GetLastWriteTime().GetText(), L"1950-01-01T00:00:00,000000000");

  LogCapture log;
  // The failure ends up in the log; the call itself has to return normally, since an exception
  // would fail the test.
  FileController::SetFileModificationTime((dir / "missing").string(), 0);
  EXPECT_TRUE(log.Contains(L"FileController::SetFileModificationTime exception: ", 300));
}

}  // namespace oxtest::file_controller_test
