/*
 * Converts files, directory contents and path lists to and from the fixed binary layout of older
 * partners. WriteRecord and ReadRecord translate one entry; AddFile and GetFile wrap a single
 * record, while AddFileGroup and GetFileGroup handle an array of records with a parallel array of
 * drive numbers. Path lists bypass the records: AddPathList joins the paths into one text, marking
 * directories by a trailing slash, and GetPathList splits it again. The reading side checks counts
 * and the entry limit before it builds File objects from a group. The only state is the entry
 * limit and the directory lookup, both fixed at construction.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

namespace {
namespace classical_file_transfer_serialization_legacy {


// The first four bytes of a record hold one of these three words. ReadRecord tests the directory
// and root bits and takes a word with neither as a plain file.
constexpr std::uint32_t kDirectoryWord = 16;
constexpr std::uint32_t kRootWord = 0x2000000;
constexpr std::uint32_t kOtherWord = 128;
constexpr std::uint64_t kUnitsPerSecond = 10000000;
// Follows each path in a path list, the last one included.
constexpr wchar_t kSeparator[] = L"\x0001\x0001";
// Closes a path list. It holds no two separator units in a row, so it cannot be mistaken for a
// separator.
constexpr wchar_t kEndMarker[] = L"\x0043\x0057\x0003\x0001\x0002\x0003";

// One row of a two-way table between a number on the wire and an attribute value. No row uses 0,
// because 0 stands for "no value" in the records.
struct Number {
  std::uint32_t number;
  const wchar_t* value;
};
constexpr Number kSpecialFolders[] = {
    {1, FileAttributeNames::kWindowsSpecialDirDocuments}, {2, FileAttributeNames::kWindowsSpecialDirDesktop},
    {4, FileAttributeNames::kWindowsSpecialDirNetwork},   {8, FileAttributeNames::kWindowsSpecialDirHome},
    {16, FileAttributeNames::kWindowsSpecialDirInbox},
};
constexpr Number kDrives[] = {
    {1, FileAttributeNames::kWindowsDriveNoRootDir}, {2, FileAttributeNames::kWindowsDriveRemovable}, {3, FileAttributeNames::kWindowsDriveFixed},
    {4, FileAttributeNames::kWindowsDriveRemote},    {5, FileAttributeNames::kWindowsDriveCdRom},     {6, FileAttributeNames::kWindowsDriveRamDisk},
    {7, FileAttributeNames::kWindowsDriveFloppy},
};

// Gives 0 for a value that is not in the table, which the reader takes as no attribute at all.
template <std::size_t N>
std::uint32_t NumberOf(const Number (&table)[N], const std::wstring& value) {
  for (const Number& entry : table)
    if (value == entry.value) return entry.number;
  return 0;
}

// Matches the whole number, not single bits: 3 finds no special folder although 1 and 2 are both
// in that table. Null means the number is unknown, and the caller decides what to make of it.
template <std::size_t N>
const wchar_t* ValueOf(const Number (&table)[N], std::uint32_t number) {
  for (const Number& entry : table)
    if (number == entry.number) return entry.value;
  return nullptr;
}

// Writes the lowest byte first by shifting, so the result does not depend on the byte order of the
// device: 0x2000000 becomes 00 00 00 02. The caller provides room for four bytes.
void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Starts at the highest byte, at[3], and shifts it up as the lower ones follow, which undoes
// Put32.
std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::uint64_t Get64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// A line is written when its level is at or above the current log level: at level 200 a line of
// 300 appears and one of 100 does not.
void LogAt(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The UTF-16 units of a text without terminator.
std::wstring DecodeUnits(std::string_view bytes) { return oxhelper::Utf16LEBytesToWString(bytes); }

std::string ToUtf8(const std::wstring& text) { return oxhelper::WStringToString(text); }

// The default lookup for AddPathList. It follows symbolic links, so a link to a directory counts
// as a directory.
std::optional<bool> FileSystemType(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before the error code, because a missing path may also set one. A missing path is thus
  // "no directory" and not "cannot be looked up".
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error || status.type() == std::filesystem::file_type::none) return std::nullopt;
  return status.type() == std::filesystem::file_type::directory;
}

}  // namespace classical_file_transfer_serialization_legacy
}  // namespace

namespace legacy = classical_file_transfer_serialization_legacy;

// An empty lookup is replaced here, so lookup_ always holds a callable and AddPathList can call it
// without a test; calling an empty std::function would throw.
ClassicalFileTransferSerializationLegacy::ClassicalFileTransferSerializationLegacy(std::size_t maxEntries,
                                                                                   TypeLookup lookup)
    : maxEntries_(maxEntries), lookup_(lookup ? std::move(lookup) : TypeLookup(legacy::FileSystemType)) {}

// Shifts seconds since 1970 to 100-ns units since 1601 and drops the fraction of a second. Second
// 1 becomes 116444736010000000 and second -1 becomes 116444735990000000.
std::uint64_t ClassicalFileTransferSerializationLegacy::ToLegacyTime(const FileTime& time) {
  const std::int64_t seconds = time.GetSeconds();
  // The two limits are -11644473600, the start of 1601, and 1833029933770, the last whole second
  // that fits into 64 bits. Clamping to them first keeps the multiplications below from
  // overflowing.
  constexpr std::int64_t kEarliest = -static_cast<std::int64_t>(kFileTimeEpoch / legacy::kUnitsPerSecond);
  constexpr std::int64_t kLatest =
      static_cast<std::int64_t>((std::numeric_limits<std::uint64_t>::max() - kFileTimeEpoch) / legacy::kUnitsPerSecond);
  if (seconds <= kEarliest) return 0;
  if (seconds >= kLatest) return kFileTimeEpoch + static_cast<std::uint64_t>(kLatest) * legacy::kUnitsPerSecond;
  if (seconds >= 0) return kFileTimeEpoch + static_cast<std::uint64_t>(seconds) * legacy::kUnitsPerSecond;
  // The subtraction is done on unsigned values, so the negative count is negated first. The limit
  // above ensures that the result stays above 0.
  return kFileTimeEpoch - static_cast<std::uint64_t>(-seconds) * legacy::kUnitsPerSecond;
}

FileTime ClassicalFileTransferSerializationLegacy::FromLegacyTime(std::uint64_t fileTime) {
  // Whole seconds, toward zero on either side of 1970.
  if (fileTime >= kFileTimeEpoch)
    return FileTime(static_cast<std::int64_t>((fileTime - kFileTimeEpoch) / legacy::kUnitsPerSecond), 0);
  // The difference is taken the other way round to keep the unsigned value from wrapping. 15000000
  // units before 1970 give -1 second, not -2.
  return FileTime(-static_cast<std::int64_t>((kFileTimeEpoch - fileTime) / legacy::kUnitsPerSecond), 0);
}

// Builds the record in a zeroed array, so a field that is not written reads as 0. The name is
// checked first, and a name that is too long ends the call before driveNumber is touched.
std::optional<ClassicalFileTransferSerializationLegacy::Record> ClassicalFileTransferSerializationLegacy::WriteRecord(
    const File& file, std::uint32_t* driveNumber) {
  std::wstring name = oxhelper::Utf82WString(file.GetPath(), true);
  if (!file.GetAlternateName().empty()) {
    name.push_back(L'\0');
    name += file.GetAlternateName();
  }
  // The length is taken from the UTF-16 bytes and not from the wide string, since a character
  // outside the basic plane takes two units. The NUL and the second name count too: "ab" with the
  // second name "c" makes 4 units.
  const std::string units = oxhelper::WStringToUtf16LEBytes(name, false);
  if (units.size() / 2 > kMostNameUnits) {
    legacy::LogAt(300, boost::wformat(L"ClassicalFileTransferSerializationLegacy: name of %1% units left out") %
                           (units.size() / 2));
    return std::nullopt;
  }

  Record record{};
  const FileAttributes& attributes = file.GetAttributes();
  std::uint32_t word = legacy::kOtherWord;
  // The value of the directory attribute tells a root from an ordinary directory; without the
  // attribute the entry is written as a plain file.
  if (attributes.Contains(FileAttributeNames::kDirectory))
    word = attributes.Value(FileAttributeNames::kDirectory) == FileAttributeNames::kDirectoryRoot ? legacy::kRootWord : legacy::kDirectoryWord;
  legacy::Put32(record.data(), word);
  legacy::Put64(record.data() + 4, ToLegacyTime(file.GetCreationTime()));
  legacy::Put64(record.data() + 12, ToLegacyTime(file.GetLastAccessTime()));
  legacy::Put64(record.data() + 20, ToLegacyTime(file.GetLastWriteTime()));
  const DataSize size = file.GetSize();
  if (size != 0) {
    // The high half comes first, although each half is little-endian in itself, so Put64 would not
    // give this layout. A size of 5368709120 (0x140000000) is written as 1 and then 0x40000000.
    legacy::Put32(record.data() + 28, static_cast<std::uint32_t>(size >> 32));
    legacy::Put32(record.data() + 32, static_cast<std::uint32_t>(size));
  }
  if (attributes.Contains(FileAttributeNames::kWindowsSpecialDir))
    legacy::Put32(record.data() + 36,
                  legacy::NumberOf(legacy::kSpecialFolders, attributes.Value(FileAttributeNames::kWindowsSpecialDir)));
  // The terminator is already there: the record is zeroed and the text ends
  // at least one unit before the field does.
  std::memcpy(record.data() + kNameOffset, units.data(), units.size());
  // The drive number has no place in the record, so it goes back through the pointer. A drive
  // value missing from the table gives 0, just like an entry without a drive.
  if (driveNumber)
    *driveNumber = attributes.Contains(FileAttributeNames::kWindowsDrive)
                       ? legacy::NumberOf(legacy::kDrives, attributes.Value(FileAttributeNames::kWindowsDrive))
                       : 0;
  return record;
}

std::shared_ptr<File> ClassicalFileTransferSerializationLegacy::ReadRecord(std::string_view bytes,
                                                                          std::uint32_t driveNumber) {
  // Copying into a zeroed array of full size lets the fixed offsets below be read whatever the
  // length of the input.
  Record record{};
  std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), record.size()));

  FileAttributes attributes;
  const std::uint32_t word = legacy::Get32(record.data());
  // The directory bit is tested first, so a word with both bits set gives an ordinary directory.
  if ((word & legacy::kDirectoryWord) != 0)
    attributes.Set(FileAttributeNames::kDirectory, L"");
  else if ((word & legacy::kRootWord) != 0)
    attributes.Set(FileAttributeNames::kDirectory, FileAttributeNames::kDirectoryRoot);
  if (const wchar_t* folder = legacy::ValueOf(legacy::kSpecialFolders, legacy::Get32(record.data() + 36)))
    attributes.Set(FileAttributeNames::kWindowsSpecialDir, folder);
  // 0 means that no drive came with the entry and sets no attribute. Other numbers outside the
  // table are kept as the unknown drive.
  if (driveNumber != 0) {
    const wchar_t* drive = legacy::ValueOf(legacy::kDrives, driveNumber);
    attributes.Set(FileAttributeNames::kWindowsDrive, drive ? drive : FileAttributeNames::kWindowsDriveUnknown);
  }

  const std::wstring field = legacy::DecodeUnits(std::string_view(
      reinterpret_cast<const char*>(record.data() + kNameOffset), kNameFieldBytes));
  // Without a NUL, find gives npos and min turns it into the end of the field, so the whole field
  // is the name.
  const std::size_t nameEnd = std::min(field.find(L'\0'), field.size());
  auto file = std::make_shared<File>(legacy::ToUtf8(field.substr(0, nameEnd)));
  if (nameEnd < field.size()) {
    // The second name runs from behind the first NUL to the next one. For "a", NUL, "bc", NUL,
    // nameEnd is 1 and secondEnd is 4, which gives "bc". When only a name was written, the next
    // unit is NUL as well and the second name is empty.
    const std::size_t secondEnd = std::min(field.find(L'\0', nameEnd + 1), field.size());
    file->SetAlternateName(field.substr(nameEnd + 1, secondEnd - nameEnd - 1));
  }
  file->SetAttributes(attributes);
  file->SetCreationTime(FromLegacyTime(legacy::Get64(record.data() + 4)));
  file->SetLastAccessTime(FromLegacyTime(legacy::Get64(record.data() + 12)));
  file->SetLastWriteTime(FromLegacyTime(legacy::Get64(record.data() + 20)));
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  file->SetSize((static_cast<DataSize>(legacy::Get32(record.data() + 28)) << 32) |
                legacy::Get32(record.data() + 32));
  return file;
}

void ClassicalFileTransferSerializationLegacy::AddFile(oxhelper::BCommand& command,
                                                       const std::shared_ptr<const File>& file) const {
  if (!file) return;
  // Time and size are added even when the name is too long for a record. GetFile then returns
  // null, because it needs the record. The drive number is not sent for a single entry.
  if (const std::optional<Record> record = WriteRecord(*file))
    command.AddParam(ClassicalFileTransferLegacyParam::FileRecord, record->data(), record->size());
  command.AddParamUInt64(ClassicalFileTransferLegacyParam::LastWriteTime, ToLegacyTime(file->GetLastWriteTime()));
  command.AddParamUInt64(ClassicalFileTransferLegacyParam::Size, file->GetSize());
}

std::shared_ptr<File> ClassicalFileTransferSerializationLegacy::GetFile(const oxhelper::BCommand& command) const {
  if (!command.HasParam(ClassicalFileTransferLegacyParam::FileRecord)) return nullptr;
  const oxhelper::ByteArrayTuple bytes = command.GetParam(ClassicalFileTransferLegacyParam::FileRecord);
  // No drive number travels with a single entry, so 0 is passed and the file gets no drive
  // attribute.
  std::shared_ptr<File> file = ReadRecord(oxhelper::ByteArrayView(bytes), 0);
  const auto [timeWidth, time] = command.GetParamUInt64(ClassicalFileTransferLegacyParam::LastWriteTime);
  // The separate time and size take precedence over those in the record, but only when they are 8
  // bytes wide; otherwise the record's values stay.
  if (timeWidth == 8) file->SetLastWriteTime(FromLegacyTime(time));
  const auto [sizeWidth, size] = command.GetParamUInt64(ClassicalFileTransferLegacyParam::Size);
  if (sizeWidth == 8) file->SetSize(size);
  return file;
}

void ClassicalFileTransferSerializationLegacy::AddFileGroup(oxhelper::BCommand& command,
                                                            const std::shared_ptr<const FileGroup>& group) const {
  if (!group) return;
  // Both buffers grow together, one record and one drive word per entry, so the same index finds
  // both on the reading side. An entry that is skipped must be left out of both.
  std::string records;
  std::string drives;
  const std::size_t count = group->GetFileCount();
  for (std::size_t i = 0; i < count; ++i) {
    const std::shared_ptr<File> file = group->GetFile(i);
    if (!file) continue;
    std::uint32_t drive = 0;
    const std::optional<Record> record = WriteRecord(*file, &drive);
    if (!record) continue;
    records.append(reinterpret_cast<const char*>(record->data()), record->size());
    std::uint8_t word[4];
    legacy::Put32(word, drive);
    drives.append(reinterpret_cast<const char*>(word), sizeof word);
  }
  command.AddParamString(ClassicalFileTransferLegacyParam::BasePath, oxhelper::Utf82WString(group->GetBasePath(), true));
  // Counted from the bytes written and not from the group, since null files and names that are too
  // long are skipped. GetFileGroup rejects a list whose count does not match its data.
  command.AddParamInt(ClassicalFileTransferLegacyParam::EntryCount, static_cast<std::int32_t>(records.size() / kRecordSize));
  // An empty directory still sends its base path and the count 0, which lets the reader tell it
  // from an empty root list.
  if (records.empty()) return;
  command.AddParam(ClassicalFileTransferLegacyParam::Records, records.data(), records.size());
  command.AddParam(ClassicalFileTransferLegacyParam::DriveNumbers, drives.data(), drives.size());
}

std::shared_ptr<FileGroup> ClassicalFileTransferSerializationLegacy::GetFileGroup(
    const oxhelper::BCommand& command) const {
  const std::string basePath = legacy::ToUtf8(command.GetParamString(ClassicalFileTransferLegacyParam::BasePath).second);
  auto group = std::make_shared<FileGroup>(basePath);
  const auto [countWidth, count] = command.GetParamInt(ClassicalFileTransferLegacyParam::EntryCount);
  oxhelper::ByteArrayTuple data;
  oxhelper::ByteArrayTuple extra;
  // Without a 4-byte count of at least 1 the arrays are not even fetched, and the list is treated
  // as empty.
  if (countWidth == 4 && count >= 1) {
    data = command.GetParam(ClassicalFileTransferLegacyParam::Records);
    extra = command.GetParam(ClassicalFileTransferLegacyParam::DriveNumbers);
  }
  const std::string_view records = oxhelper::ByteArrayView(data);
  // Rounds down: 1184 to 1775 bytes make 2 records, and bytes behind the last whole record are not
  // read.
  const std::size_t calculated = records.size() / kRecordSize;
  const std::int64_t received = countWidth == 4 ? count : 0;
  // Emptiness needs its own test, since no data and a count of 0 would match. Each branch returns
  // the group with its base path and no entries; the branches differ only in the log line, where
  // an empty base path stands for the root list.
  if (records.empty() || static_cast<std::int64_t>(calculated) != received) {
    if (!basePath.empty() && !records.empty())
      legacy::LogAt(300, boost::wformat(L"Received new dir content, but information is invalid. Calculated items "
                                        L"count: %1% ; Received items count: %2%; Data size: %3%") %
                             calculated % received % records.size());
    else if (!basePath.empty())
      legacy::LogAt(100, boost::wformat(L"Received new dir content. Directory is empty."));
    else if (!records.empty())
      legacy::LogAt(300, boost::wformat(L"Received root dir information, but information is invalid. Calculated items "
                                        L"count: %1% ; Received items count: %2%; Data size: %3%") %
                             calculated % received % records.size());
    else
      legacy::LogAt(300, boost::wformat(L"Received empty root dir information. Probably no user is logged in on the "
                                        L"remote machine."));
    return group;
  }
  // Tested before the first ReadRecord, so a refused list costs no File objects. The group
  // returned still carries the base path.
  if (maxEntries_ != 0 && calculated > maxEntries_) {
    legacy::LogAt(300, boost::wformat(L"ClassicalFileTransferSerializationLegacy::GetFileGroup: list of %1% entries "
                                      L"refused") %
                           calculated);
    return group;
  }
  const std::string_view drives = oxhelper::ByteArrayView(extra);
  // The drive numbers are used only when there are exactly four bytes for each record. Otherwise
  // the entries are still read, all with drive number 0.
  const bool withDrives = drives.size() == calculated * 4;
  for (std::size_t i = 0; i < calculated; ++i) {
    const std::uint32_t drive =
        withDrives ? legacy::Get32(reinterpret_cast<const std::uint8_t*>(drives.data()) + 4 * i) : 0;
    group->AddFile(ReadRecord(records.substr(i * kRecordSize, kRecordSize), drive));
  }
  return group;
}

void ClassicalFileTransferSerializationLegacy::AddPathList(oxhelper::BCommand& command,
                                                           const std::vector<std::string>& paths) const {
  std::wstring text;
  for (const std::string& path : paths) {
    text += oxhelper::Utf82WString(path, true);
    // The type is looked up on this device while the list is written, so the paths should be ones
    // that exist here. With "/a" a directory and "/b" a file, the text is "/a/", separator, "/b",
    // separator, end marker.
    const std::optional<bool> directory = lookup_(path);
    if (!directory)
      legacy::LogAt(300, boost::wformat(L"BCommand.AddParamPathList: access to '%1%' denied") %
                             oxhelper::StringToWString(path));
    else if (*directory)
      text += L'/';
    text += legacy::kSeparator;
  }
  // Added even when there are no paths, so an empty list is a valid text and not a missing one.
  text += legacy::kEndMarker;
  command.AddParamString(ClassicalFileTransferLegacyParam::PathList, text);
}

std::vector<std::string> ClassicalFileTransferSerializationLegacy::GetPathList(const oxhelper::BCommand& command) const {
  const std::wstring whole = command.GetParamString(ClassicalFileTransferLegacyParam::PathList).second;
  // The last marker counts, so the same units inside a path do not cut the list short. A text
  // without the marker gives no paths.
  const std::size_t marker = whole.rfind(legacy::kEndMarker);
  std::vector<std::string> paths;
  if (marker == std::wstring::npos) return paths;
  const std::wstring_view separator(legacy::kSeparator);
  // Only a view into whole, which must therefore stay unchanged until the loop ends.
  std::wstring_view rest(whole.data(), marker);
  while (!rest.empty()) {
    const std::size_t at = rest.find(separator);
    const std::wstring_view path = rest.substr(0, at);
    // Tested when one more path is waiting, so exactly maxEntries_ paths are accepted. One more
    // discards the entire list, including the paths already read.
    if (maxEntries_ != 0 && paths.size() == maxEntries_) {
      legacy::LogAt(300, boost::wformat(L"ClassicalFileTransferSerializationLegacy::GetPathList: list of more than %1% "
                                        L"entries refused") %
                             maxEntries_);
      return {};
    }
    // Checked before the conversion to UTF-8. Unlike the limit above, a bad character keeps the
    // paths read before it and drops the rest.
    if (const std::optional<std::uint32_t> bad = oxhelper::FirstNonScalarValue(path)) {
      legacy::LogAt(300, boost::wformat(L"GetParamPathList: character %1% is no Unicode scalar value") % *bad);
      return paths;
    }
    paths.push_back(oxhelper::WStringToString(path));
    // The separator behind the last path leaves rest empty and ends the loop without an extra
    // empty path. A last path without a separator is still taken. The slash that marks a directory
    // stays on the path.
    rest = at == std::wstring_view::npos ? std::wstring_view() : rest.substr(at + separator.size());
  }
  return paths;
}

}  // namespace oxdatatransceiver
