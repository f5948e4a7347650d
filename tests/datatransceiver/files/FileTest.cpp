/*
 * Checks the record kept for one file and its parts: times with their text form, permissions split
 * into mode bits and other entries, and the copying of a whole file record. Times are tested in
 * both directions, from numbers to text and back, and with input that must fall back to zero. The
 * permission test builds one mode step by step, so its checks depend on the calls before them.
 */
#include "datatransceiver/files/File.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::file_test {

using oxdatatransceiver::File;
using oxdatatransceiver::FilePermissionEntry;
using oxdatatransceiver::FilePermissions;
using oxdatatransceiver::FileTime;
using oxdatatransceiver::FileTimeFromDate;
namespace names = oxdatatransceiver::FileAttributeNames;

struct TimeCase {
  std::int64_t seconds;
  std::int32_t nanoseconds;
  const wchar_t* text;
};

TEST(FileTimeTest, ItsTextShowsTheTrueDateAlsoBeyondThirtyTwoBitSecondsAndReadsBack) {
  // Seconds before 1970 count backwards while the clock time still runs forwards: -1 is 23:59:59
  // of the day before, so the day must be rounded down and not toward zero. Years may have more
  // than four digits.
  const TimeCase cases[] = {
      {0, 0, L"1970-01-01T00:00:00,000000000"},
      {1234567890, 5, L"2009-02-13T23:31:30,000000005"},
      {-1, 0, L"1969-12-31T23:59:59,000000000"},
      // The first second past signed 32 bits, and the one before their start.
      {2147483648LL, 0, L"2038-01-19T03:14:08,000000000"},
      {-2147483649LL, 0, L"1901-12-13T20:45:51,000000000"},
      {4102444800LL, 999999999, L"2100-01-01T00:00:00,999999999"},
      {253402300800LL, 0, L"10000-01-01T00:00:00,000000000"},
  };
  for (const TimeCase& c : cases) {
    const FileTime time(c.seconds, c.nanoseconds);
    EXPECT_EQ(time.GetText(), c.text) << c.seconds;
    // The same text is read back, so whatever GetText writes, FromText must accept without loss.
    const FileTime read = FileTime::FromText(c.text);
    EXPECT_EQ(read.GetSeconds(), c.seconds) << c.text;
    EXPECT_EQ(read.GetNanoseconds(), c.nanoseconds) << c.text;
  }
}

TEST(FileTimeTest, FromTextReadsTheBasicFormAndTakesAnythingMalformedAsZero) {
  const FileTime basic = FileTime::FromText(L"20090213T233130,000000005");
  EXPECT_EQ(basic.GetSeconds(), 1234567890);
  EXPECT_EQ(basic.GetNanoseconds(), 5);
  // Both forms are read, but the text written is the one with separators.
  EXPECT_EQ(basic.GetText(), L"2009-02-13T23:31:30,000000005");
  EXPECT_EQ(FileTime::FromText(L"20090213T233130").GetSeconds(), 1234567890);
  // The fraction is read as decimal places and not as a number of nanoseconds: ",5" is half a
  // second.
  EXPECT_EQ(FileTime::FromText(L"2009-02-13T23:31:30,5").GetNanoseconds(), 500000000);

  // Dates and hours out of range, a wrong separator, a fraction that is empty or has ten digits,
  // trailing characters and a year too large to count all refuse the whole text; no part of it is
  // kept.
  for (const wchar_t* text : {L"", L"x", L"2009-02-30T00:00:00,000000000", L"2009-13-01T00:00:00",
                              L"2009-02-13T24:00:00", L"2009-02-13 23:31:30", L"20090213T233130,0000000001",
                              L"2009-02-13T23:31:30,", L"2009-02-13T23:31:30,000000005Z", L"999999999999999-01-01T00:00:00"}) {
    const FileTime time = FileTime::FromText(text);
    EXPECT_EQ(time.GetSeconds(), 0) << text;
    EXPECT_EQ(time.GetNanoseconds(), 0) << text;
    EXPECT_EQ(time.GetText(), L"1970-01-01T00:00:00,000000000") << text;
  }
}

TEST(FileTimeTest, APlatformDateIsCutTowardZeroToWholeSeconds) {
  EXPECT_EQ(FileTimeFromDate(std::nullopt), FileTime(0, 0));
  EXPECT_EQ(FileTimeFromDate(std::timespec{5, 999999999}), FileTime(5, 0));
  // The nanoseconds of a timespec count forward from its seconds, so -1 with half a second is -0.5
  // and is cut to 0. Taking the seconds alone would give -1.
  EXPECT_EQ(FileTimeFromDate(std::timespec{-1, 500000000}), FileTime(0, 0));  // -0.5 s
  EXPECT_EQ(FileTimeFromDate(std::timespec{-3, 0}), FileTime(-3, 0));
  EXPECT_EQ(FileTimeFromDate(std::timespec{4102444800LL, 1}), FileTime(4102444800LL, 0));
}

TEST(FilePermissionsTest, OwnerGroupAndWorldRightsAreModeBitsAndEverythingElseIsKept) {
  FilePermissions permissions(0070);
  // Value 1 sets the bit and 0 clears it: owner w adds 0200 to 0070, then group x takes 0010 away
  // and leaves 0260.
  permissions.AddEntry(L"Owner", {L"w", 1});
  EXPECT_EQ(permissions.GetMode(), 0270u);
  permissions.AddEntry(L"Group", {L"x", 0});
  EXPECT_EQ(permissions.GetMode(), 0260u);
  permissions.AddEntry(L"World", {L"x", 1});
  EXPECT_EQ(permissions.GetMode(), 0261u);
  // A value other than 0 and 1 for a mode right is dropped: it changes no bit and is not kept as
  // an entry either.
  permissions.AddEntry(L"Owner", {L"r", 2});
  EXPECT_EQ(permissions.GetMode(), 0261u);
  EXPECT_TRUE(permissions.GetEntries().empty());

  // Rights without a mode bit, and names other than the three classes, are kept as entries. An "r"
  // below InheritPermissions therefore leaves the mode alone.
  permissions.AddEntry(L"Owner", {L"DT", 1});
  permissions.AddEntry(L"InheritPermissions", {L"r", 1});
  permissions.AddEntry(L"Owner", {L"CC", 0});
  const FilePermissions::Entries expected = {
      {L"InheritPermissions", {{L"r", 1}}},
      {L"Owner", {{L"DT", 1}, {L"CC", 0}}},
  };
  EXPECT_EQ(permissions.GetEntries(), expected);
  EXPECT_EQ(permissions.GetMode(), 0261u);

  FilePermissions other;
  other.AddEntries(permissions);
  EXPECT_EQ(other.GetEntries(), expected);
  EXPECT_EQ(other.GetMode(), 0u);  // only the entries travel
  // Adding an object to itself doubles its entries, 2 to 4 for the owner, so the loop must not run
  // over the list it is extending.
  other.AddEntries(other);
  EXPECT_EQ(other.GetEntries().at(L"Owner").size(), 4u);
}

TEST(FileTest, ADefaultFileIsEmptyAndAssignCopiesAllButTheAlternateName) {
  const File empty;
  EXPECT_EQ(empty.GetPath(), "");
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_TRUE(empty.GetAttributes().Empty());
  EXPECT_EQ(empty.GetPermissions().GetMode(), 0u);
  // A time never set has an empty text, unlike one set to zero, which shows the start of 1970.
  EXPECT_EQ(empty.GetCreationTime().GetText(), L"");
  // The path is kept as given; ".." is not resolved here.
  EXPECT_EQ(File("a/../b").GetPath(), "a/../b");

  File source("dir/a.txt");
  source.SetSize(10);
  source.SetTransferredSize(4);
  oxdatatransceiver::FileAttributes attributes;
  attributes.Set(names::kPosixSymLink, L"t");
  source.SetAttributes(attributes);
  source.SetPermissions(FilePermissions(0644));
  source.SetAlternateName(L"A~1.TXT");
  source.SetCreationTime(FileTime(1, 0));
  source.SetLastWriteTime(FileTime(2, 0));
  source.SetLastAccessTime(FileTime(3, 0));

  File target;
  int signals = 0;
  target.ConnectTransferredSizeChanged([&] { ++signals; });
  target.Assign(source);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(target.GetPath(), "dir/a.txt");
  EXPECT_EQ(target.GetSize(), 10u);
  EXPECT_EQ(target.GetTransferredSize(), 4u);
  EXPECT_EQ(target.GetAttributes().Value(names::kPosixSymLink), L"t");
  EXPECT_TRUE(target.IsSymbolicLink());
  EXPECT_EQ(target.GetPermissions().GetMode(), 0644u);
  // The alternate name is left out of the copy, so the target keeps its own, which is empty.
  EXPECT_EQ(target.GetAlternateName(), L"");
  EXPECT_EQ(target.GetCreationTime(), FileTime(1, 0));
  EXPECT_EQ(target.GetLastWriteTime(), FileTime(2, 0));
  EXPECT_EQ(target.GetLastAccessTime(), FileTime(3, 0));

  // Assigning a file to itself must not clear what it is about to copy, and it still signals once.
  target.Assign(target);
  EXPECT_EQ(target.GetAttributes().Value(names::kPosixSymLink), L"t");
  EXPECT_EQ(signals, 2);
}

}  // namespace oxtest::file_test
