// The file records of partners below version 3: the 592-byte find record,
// directory contents with their drive numbers, and path lists.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "support/HexText.h"
#include "support/LogCapture.h"

namespace oxdatatransceiver {
namespace {

using Legacy = ClassicalFileTransferSerializationLegacy;
namespace Names = FileAttributeNames;
namespace Param = ClassicalFileTransferLegacyParam;

// Each test gets its own capture of log lines, and the log level is put back afterwards so that no
// test changes it for the next one. The shared `legacy` is built without arguments; tests that
// need a cap or a lookup of path types build their own instance.
class ClassicalFileTransferSerializationLegacyTest : public ::testing::Test {
 protected:
  // `level_` is initialised before the body runs, so it holds the old level by the time the new
  // one is set. The order matters: reading it after the change would make the destructor restore
  // 50.
  ClassicalFileTransferSerializationLegacyTest() : level_(oxhelper::GetLogLevel()) { oxhelper::SetLogLevel(50); }
  ~ClassicalFileTransferSerializationLegacyTest() override { oxhelper::SetLogLevel(level_); }

  static std::shared_ptr<File> Entry(const std::string& name, DataSize size = 0) {
    auto file = std::make_shared<File>(name);
    file->SetSize(size);
    return file;
  }

  // Reads four bytes with the lowest byte first, going down from `at + 3`: the bytes 02 00 00 00
  // give 2. It checks no bounds, so `at + 3` must lie inside the record.
  static std::uint32_t Word32(const Legacy::Record& record, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | record[at + i];
    return value;
  }

  // Takes the low word at `at` and the high word at `at + 4`, which is how the record stores its
  // times. The file size is stored the other way round, high word first at 28 and low word at 32,
  // so it has to be checked with two calls of `Word32` instead.
  static std::uint64_t Word64(const Legacy::Record& record, std::size_t at) {
    return (static_cast<std::uint64_t>(Word32(record, at + 4)) << 32) | Word32(record, at);
  }

  // A group command of `count` with `bytes` bytes of records whose names
  // are "0", "1", ...
  static oxhelper::BCommand GroupCommand(const std::wstring& basePath, std::int32_t count, std::size_t bytes) {
    // Whole records are added until there are at least `bytes` of them, and the result is then cut
    // to the exact length. For 1775 bytes three records make 1776 and the last byte is dropped;
    // for 1777 a fourth record is added and all but one of its bytes go. This lets a test pair a
    // count with a size that does not match it.
    std::string records;
    for (std::size_t i = 0; records.size() < bytes; ++i) {
      const Legacy::Record record = *Legacy::WriteRecord(*Entry(std::to_string(i)));
      records.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    records.resize(bytes);
    oxhelper::BCommand command(201);
    command.AddParamString(Param::BasePath, basePath);
    command.AddParamInt(Param::EntryCount, count);
    command.AddParam(Param::Records, records.data(), records.size());
    return command;
  }

  const int level_;
  oxtest::LogCapture log;
  Legacy legacy;
};

// The reader divides the data size by 592 and compares the whole quotient with the announced
// count. 1777 / 592 gives 3, so one byte too many is tolerated, while 1775 / 592 gives 2 and the
// list of 3 is rejected as a whole rather than read in part.
TEST_F(ClassicalFileTransferSerializationLegacyTest, DirectoryContentIsValidOnlyWhenItsSizeMatchesTheCount) {
  struct Case {
    const char* name;
    std::wstring basePath;
    std::int32_t count;
    std::size_t bytes;
    std::size_t entries;
    std::wstring line;
    int level;
  };
  // The base path picks the wording: an empty one is reported as the root. The count is looked at
  // before the data, so a count of 0 or -1 yields an empty group although 592 bytes of records are
  // there. An empty root is logged at 300, an empty directory only at 100.
  const Case cases[] = {
      {"three whole records", L"C:\\data\\", 3, 1776, 3, L"", 0},
      {"a trailing byte", L"C:\\data\\", 3, 1777, 3, L"", 0},
      {"one byte short", L"C:\\data\\", 3, 1775, 0,
       L"Received new dir content, but information is invalid. Calculated items count: 2 ; Received items count: 3; "
       L"Data size: 1775",
       300},
      {"empty directory", L"C:\\data\\", 0, 0, 0, L"Received new dir content. Directory is empty.", 100},
      {"invalid root", L"", 2, 592, 0,
       L"Received root dir information, but information is invalid. Calculated items count: 1 ; Received items count: "
       L"2; Data size: 592",
       300},
      {"empty root", L"", 0, 592, 0,
       L"Received empty root dir information. Probably no user is logged in on the remote machine.", 300},
      {"negative count", L"x", -1, 592, 0, L"Received new dir content. Directory is empty.", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines from the previous case would otherwise satisfy this one, or break the check that a
    // valid list logs nothing.
    log.Clear();
    const std::shared_ptr<FileGroup> group = legacy.GetFileGroup(GroupCommand(c.basePath, c.count, c.bytes));
    // The base path is kept even when the entries are rejected, so the caller still gets a group
    // for that directory and not a null pointer.
    EXPECT_EQ(group->GetBasePath(), oxhelper::WStringToString(c.basePath));
    // This has to stop the test on a mismatch, because the loop below indexes the group up to the
    // expected count.
    ASSERT_EQ(group->GetFileCount(), c.entries);
    for (std::size_t i = 0; i < c.entries; ++i) EXPECT_EQ(group->GetFile(i)->GetPath(), std::to_string(i));
    if (c.line.empty())
      EXPECT_TRUE(log.Lines().empty());
    else
      EXPECT_TRUE(log.Contains(c.line, c.level));
  }
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, DriveNumbersTravelBesideTheRecords) {
  auto group = std::make_shared<FileGroup>("");
  // The last name is one the format has no number for. It is written as 0, which keeps its place
  // in the list so that the numbers still line up with the records.
  const std::wstring drives[] = {Names::kWindowsDriveFixed, Names::kWindowsDriveCdRom, L"Windows:Drive:Martian"};
  for (const std::wstring& drive : drives) {
    auto file = Entry("X:");
    FileAttributes attributes;
    attributes.Set(Names::kDirectory, Names::kDirectoryRoot);
    attributes.Set(Names::kWindowsDrive, drive);
    file->SetAttributes(attributes);
    group->AddFile(file);
  }
  oxhelper::BCommand command(201);
  legacy.AddFileGroup(command, group);
  EXPECT_EQ(command.GetParamInt(Param::EntryCount).second, 3);
  EXPECT_EQ(command.GetParam(Param::Records).first, 3 * Legacy::kRecordSize);
  // Three 32-bit numbers, lowest byte first: 3 for the fixed drive, 5 for the CD-ROM and 0 for the
  // name without a number.
  EXPECT_EQ(oxtest::HexText(command.GetParam(Param::DriveNumbers)), "030000000500000000000000");

  const std::shared_ptr<FileGroup> read = legacy.GetFileGroup(command);
  ASSERT_EQ(read->GetFileCount(), 3u);
  EXPECT_EQ(read->GetFile(0)->GetAttributes().Value(Names::kWindowsDrive), Names::kWindowsDriveFixed);
  EXPECT_EQ(read->GetFile(1)->GetAttributes().Value(Names::kWindowsDrive), Names::kWindowsDriveCdRom);
  EXPECT_FALSE(read->GetFile(2)->GetAttributes().Contains(Names::kWindowsDrive));  // 0 adds nothing
  EXPECT_EQ(read->GetFile(0)->GetAttributes().Value(Names::kDirectory), Names::kDirectoryRoot);

  // Fewer drive numbers than records: every entry reads with drive 0; an
  // unknown number reads as unknown.
  command.RemoveParam(Param::DriveNumbers);
  const std::uint8_t some[] = {3, 0, 0, 0, 99, 0, 0, 0};
  // Only the first four bytes are passed, which is one number for three records. Even the first
  // entry, whose number 3 is present, then reads without a drive: the list is used as a whole or
  // not at all.
  command.AddParam(Param::DriveNumbers, some, 4);
  const std::shared_ptr<FileGroup> withFewerDrives = legacy.GetFileGroup(command);
  for (const std::shared_ptr<File>& file : withFewerDrives->GetFiles())
    EXPECT_FALSE(file->GetAttributes().Contains(Names::kWindowsDrive));
  command.RemoveParam(Param::DriveNumbers);
  // Three numbers for three records, so the list is used again. 99 has no name and reads as the
  // unknown drive, unlike 0, which leaves the attribute out.
  const std::uint8_t three[] = {99, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  command.AddParam(Param::DriveNumbers, three, sizeof three);
  EXPECT_EQ(legacy.GetFileGroup(command)->GetFile(0)->GetAttributes().Value(Names::kWindowsDrive),
            Names::kWindowsDriveUnknown);

  // An empty group writes its base path and count only.
  oxhelper::BCommand empty(201);
  legacy.AddFileGroup(empty, std::make_shared<FileGroup>("C:\\"));
  EXPECT_EQ(empty.GetParamString(Param::BasePath).second, L"C:\\");
  EXPECT_EQ(empty.GetParamInt(Param::EntryCount).second, 0);
  EXPECT_FALSE(empty.HasParam(Param::Records));
  EXPECT_FALSE(empty.HasParam(Param::DriveNumbers));
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, RecordFields) {
  struct Case {
    const char* name;
    // No value leaves the directory attribute unset, which makes the entry a file; an empty string
    // marks a plain directory, and the root has a value of its own.
    std::optional<std::wstring> directory;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"directory", L"", 16},
      {"root", std::wstring(Names::kDirectoryRoot), 0x2000000},
      {"file", std::nullopt, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Entry("name");
    FileAttributes attributes;
    if (c.directory) attributes.Set(Names::kDirectory, *c.directory);
    file->SetAttributes(attributes);
    // `WriteRecord` returns an optional that is empty when the name does not fit. It can be
    // dereferenced unchecked here because the names are short.
    const Legacy::Record record = *Legacy::WriteRecord(*file);
    EXPECT_EQ(Word32(record, 0), c.word);
    const std::shared_ptr<File> read = Legacy::ReadRecord(
        std::string_view(reinterpret_cast<const char*>(record.data()), record.size()), 0);
    EXPECT_EQ(read->GetAttributes().Contains(Names::kDirectory), c.directory.has_value());
    if (c.directory) EXPECT_EQ(read->GetAttributes().Value(Names::kDirectory), *c.directory);
  }

  // The name is UTF-8 here but is stored in two-byte units: "r" takes bytes 44 and 45, and the two
  // bytes C3 A9 become the single unit 0xE9 at 46. The size needs more than 32 bits, so both of
  // its words are used: 1 in the high word and 2 in the low one.
  auto file = Entry("r\xC3\xA9sum\xC3\xA9.txt", 0x100000002ull);
  file->SetAlternateName(L"RESUME~1.TXT");
  file->SetCreationTime(FileTime(1, 0));
  file->SetLastAccessTime(FileTime(-1, 0));
  file->SetLastWriteTime(FileTime(4102444800, 0));  // 2100: beyond 32-bit seconds
  FileAttributes attributes;
  attributes.Set(Names::kWindowsSpecialDir, Names::kWindowsSpecialDirHome);
  file->SetAttributes(attributes);
  const Legacy::Record record = *Legacy::WriteRecord(*file);
  // Times count steps of 100 ns from 1601, with 1970 at 116444736000000000. One second after 1970
  // adds 10000000 and one second before it takes the same amount off, so times before 1970 need no
  // special form.
  EXPECT_EQ(Word64(record, 4), 116444736010000000ull);
  EXPECT_EQ(Word64(record, 12), 116444735990000000ull);
  EXPECT_EQ(Word32(record, 28), 1u);
  EXPECT_EQ(Word32(record, 32), 2u);
  EXPECT_EQ(Word32(record, 36), 8u);
  EXPECT_EQ(record[44], 'r');
  EXPECT_EQ(record[46], 0xE9);

  const std::shared_ptr<File> read =
      Legacy::ReadRecord(std::string_view(reinterpret_cast<const char*>(record.data()), record.size()), 0);
  EXPECT_EQ(read->GetPath(), file->GetPath());
  EXPECT_EQ(read->GetAlternateName(), L"RESUME~1.TXT");
  EXPECT_EQ(read->GetSize(), 0x100000002ull);
  EXPECT_EQ(read->GetCreationTime().GetSeconds(), 1);
  EXPECT_EQ(read->GetLastAccessTime().GetSeconds(), -1);
  EXPECT_EQ(read->GetLastWriteTime().GetSeconds(), 4102444800);
  EXPECT_EQ(read->GetAttributes().Value(Names::kWindowsSpecialDir), Names::kWindowsSpecialDirHome);

  // Size 0 leaves both words 0; an unknown special folder writes 0.
  auto empty = Entry("e");
  FileAttributes unknown;
  unknown.Set(Names::kWindowsSpecialDir, L"Windows:SpecialDir:Attic");
  empty->SetAttributes(unknown);
  const Legacy::Record zero = *Legacy::WriteRecord(*empty);
  EXPECT_EQ(Word32(zero, 28), 0u);
  EXPECT_EQ(Word32(zero, 32), 0u);
  EXPECT_EQ(Word32(zero, 36), 0u);
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, FileTimesConvertWholeWithoutWrapping) {
  struct Case {
    std::uint64_t fileTime;
    std::int64_t seconds;
  };
  // Reading drops the fraction of a second: 116444736019999999 is just short of two seconds after
  // 1970 and reads as 1. The largest 64-bit value divided by 10000000 gives 1844674407370 whole
  // seconds since 1601, from which the 11644473600 seconds between 1601 and 1970 are taken.
  const Case cases[] = {
      {116444736010000000ull, 1},
      {116444736000000000ull, 0},
      {116444736019999999ull, 1},
      {0, -11644473600},
      {0xFFFFFFFFFFFFFFFFull, 1844674407370 - 11644473600},
  };
  for (const Case& c : cases) EXPECT_EQ(Legacy::FromLegacyTime(c.fileTime).GetSeconds(), c.seconds) << c.fileTime;
  EXPECT_EQ(Legacy::ToLegacyTime(FileTime(-20000000000, 0)), 0u);  // before 1601: the earliest
  // A time too late for the format is held at the last whole second it can store, 1844674407370 -
  // 11644473600 = 1833029933770 seconds after 1970. Multiplying without this limit would overflow
  // and give an unrelated time.
  EXPECT_EQ(Legacy::ToLegacyTime(FileTime(INT64_MAX, 0)), 116444736000000000ull + 1833029933770ull * 10000000ull);
  EXPECT_EQ(Legacy::FromLegacyTime(Legacy::ToLegacyTime(FileTime(INT64_MAX, 0))).GetSeconds(), 1833029933770);
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, ANameThatDoesNotFitIsLeftOutNeverCut) {
  // With its terminator this name fills the 260 units of the name field exactly; one more
  // character leaves no room for the terminator.
  const std::string longest(259, 'a');
  const std::string tooLong(260, 'a');
  auto withSecond = Entry(std::string(250, 'b'));
  // The alternate name counts against the same limit as the name, so this entry is left out
  // although either name alone would fit.
  withSecond->SetAlternateName(std::wstring(9, L'c'));  // 250 + NUL + 9 = 260 units
  auto astral = Entry(std::string(129, 'd') + "\xF0\x9F\x98\x80");  // 129 + a pair = 131 units: fits

  const std::optional<Legacy::Record> fits = Legacy::WriteRecord(*Entry(longest));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 592u);
  EXPECT_EQ(Legacy::ReadRecord(std::string_view(reinterpret_cast<const char*>(fits->data()), fits->size()), 0)
                ->GetPath(),
            longest);
  EXPECT_TRUE(Legacy::WriteRecord(*astral));

  auto group = std::make_shared<FileGroup>("dir");
  group->AddFile(Entry("first"));
  group->AddFile(Entry(tooLong));
  group->AddFile(withSecond);
  group->AddFile(Entry("last"));
  oxhelper::BCommand command(201);
  legacy.AddFileGroup(command, group);
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferSerializationLegacy: name of 260 units left out", 300));
  // The count and the drive numbers shrink with the records: two entries, and 2 * 4 = 8 bytes of
  // numbers. Had the count stayed at 4, the reader would compare it with 1184 / 592 = 2 and reject
  // the good entries too.
  EXPECT_EQ(command.GetParamInt(Param::EntryCount).second, 2);
  EXPECT_EQ(command.GetParam(Param::DriveNumbers).first, 8u);
  const std::shared_ptr<FileGroup> read = legacy.GetFileGroup(command);
  ASSERT_EQ(read->GetFileCount(), 2u);
  EXPECT_EQ(read->GetFile(0)->GetPath(), "first");
  EXPECT_EQ(read->GetFile(1)->GetPath(), "last");

  // A single entry is written without its record, its time and size with it.
  oxhelper::BCommand single(205);
  legacy.AddFile(single, Entry(tooLong, 7));
  EXPECT_FALSE(single.HasParam(Param::FileRecord));
  EXPECT_EQ(single.GetParamUInt64(Param::Size).second, 7u);
  // The size parameter alone does not make an entry. Without a record the result is a null
  // pointer, which callers must check for.
  EXPECT_EQ(legacy.GetFile(single), nullptr);
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, SingleEntryReadsAnyLengthOfRecord) {
  auto file = Entry("data.bin", 10);
  file->SetLastWriteTime(FileTime(100, 0));
  oxhelper::BCommand command(205);
  legacy.AddFile(command, file);
  EXPECT_EQ(command.GetParam(Param::FileRecord).first, 592u);
  // 100 seconds after 1970 is 116444736000000000 + 100 * 10000000 = 116444737000000000, written as
  // eight bytes with the lowest first.
  EXPECT_EQ(oxtest::HexText(command.GetParam(Param::LastWriteTime)), "004ad910dfb19d01");
  EXPECT_EQ(oxtest::HexText(command.GetParam(Param::Size)), "0a00000000000000");

  // Parameters 32 and 15 win over the record's own fields.
  command.RemoveParam(Param::Size);
  // The record still says 10, so reading 5 below shows that the parameter was used.
  command.AddParamUInt64(Param::Size, 5);
  std::shared_ptr<File> read = legacy.GetFile(command);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetPath(), "data.bin");
  EXPECT_EQ(read->GetSize(), 5u);
  EXPECT_EQ(read->GetLastWriteTime().GetSeconds(), 100);

  // Shorter: the rest reads as zero; longer: cut at 592.
  oxhelper::BCommand shortRecord(205);
  // These four bytes fill only the first word, and 16 marks a directory.
  const std::uint8_t head[] = {16, 0, 0, 0};
  shortRecord.AddParam(Param::FileRecord, head, sizeof head);
  read = legacy.GetFile(shortRecord);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->IsDirectory());
  EXPECT_EQ(read->GetPath(), "");
  EXPECT_EQ(read->GetSize(), 0u);

  oxhelper::BCommand longRecord(205);
  const Legacy::Record record = *Legacy::WriteRecord(*Entry("x"));
  std::string bytes(reinterpret_cast<const char*>(record.data()), record.size());
  // The extra bytes follow directly after the alternate name, the record's last field. If any were
  // read, that name would not be empty.
  bytes += std::string(100, 'z');
  longRecord.AddParam(Param::FileRecord, bytes.data(), bytes.size());
  read = legacy.GetFile(longRecord);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetPath(), "x");
  EXPECT_TRUE(read->GetAlternateName().empty());

  // A name field without terminator reads to its end, no further.
  Legacy::Record full{};
  // The name field runs from 44 to 564, which is 520 bytes or 260 units; the upper byte of each
  // unit stays 0. The "q" bytes behind it would show up in the path if the reader ran past the
  // field.
  for (std::size_t i = 44; i < 564; i += 2) full[i] = 'n';
  for (std::size_t i = 564; i < 592; ++i) full[i] = 'q';
  EXPECT_EQ(Legacy::ReadRecord(std::string_view(reinterpret_cast<const char*>(full.data()), full.size()), 0)
                ->GetPath(),
            std::string(260, 'n'));
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, PathLists) {
  // The lookup tells whether a path is a directory, and no value means that it could not be found
  // out. The 0 given as the cap refuses none of the lists read here.
  const Legacy lookingUp(0, [](const std::string& path) -> std::optional<bool> {
    if (path == "locked") return std::nullopt;
    return path == "b";
  });
  oxhelper::BCommand command(213);
  lookingUp.AddPathList(command, {"a", "b"});
  // Two \x0001 characters close each path and the "CW" sequence closes the list. The literals are
  // split because "b" and "C" are hex digits and would otherwise be taken into the escape before
  // them.
  EXPECT_EQ(command.GetParamString(Param::PathList).second,
            std::wstring(L"a\x0001\x0001" L"b/\x0001\x0001" L"CW\x0003\x0001\x0002\x0003"));
  EXPECT_EQ(lookingUp.GetPathList(command), (std::vector<std::string>{"a", "b/"}));

  // A path whose type cannot be looked up stays, without "/".
  oxhelper::BCommand denied(213);
  lookingUp.AddPathList(denied, {"locked", "b", "\xE2\x82\xAC"});
  EXPECT_TRUE(log.Contains(L"BCommand.AddParamPathList: access to 'locked' denied", 300));
  EXPECT_EQ(lookingUp.GetPathList(denied), (std::vector<std::string>{"locked", "b/", "\xE2\x82\xAC"}));

  struct Case {
    const char* name;
    std::wstring text;
    std::vector<std::string> paths;
  };
  // Without the end marker nothing is returned, not even the complete path in front of it. The
  // search goes for the last marker, so an earlier one becomes part of a path.
  const Case cases[] = {
      {"no end marker", L"a\x0001\x0001", {}},
      {"no separator before the marker", L"a" L"CW\x0003\x0001\x0002\x0003", {"a"}},
      {"the last marker ends it", L"CW\x0003\x0001\x0002\x0003" L"b\x0001\x0001" L"CW\x0003\x0001\x0002\x0003",
       {"CW\x03\x01\x02\x03" "b"}},
      {"empty list", L"CW\x0003\x0001\x0002\x0003", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oxhelper::BCommand list(213);
    list.AddParamString(Param::PathList, c.text);
    EXPECT_EQ(legacy.GetPathList(list), c.paths);
  }
}

TEST_F(ClassicalFileTransferSerializationLegacyTest, TheServingSideCapsItsLists) {
  const Legacy serving(2);
  // The size matches the count here (3 * 592), so it is the cap of 2 that refuses the list. A list
  // of exactly 2 passes.
  EXPECT_EQ(serving.GetFileGroup(GroupCommand(L"d", 3, 3 * 592))->GetFileCount(), 0u);
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferSerializationLegacy::GetFileGroup: list of 3 entries refused", 300));
  EXPECT_EQ(serving.GetFileGroup(GroupCommand(L"d", 2, 2 * 592))->GetFileCount(), 2u);

  oxhelper::BCommand list(213);
  // "c" has no separator of its own but still counts as a path, which makes three: over a cap of 2
  // and within a cap of 3. The list is refused whole, not shortened.
  list.AddParamString(Param::PathList, L"a\x0001\x0001" L"b\x0001\x0001" L"c" L"CW\x0003\x0001\x0002\x0003");
  EXPECT_TRUE(serving.GetPathList(list).empty());
  EXPECT_EQ(Legacy(3).GetPathList(list), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace oxdatatransceiver
