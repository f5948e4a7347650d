/*
 * Converts files and groups of files to nested BCommand records in bytes, and back. A group record
 * holds a list of entry records; an entry holds its path cut into elements, its size and times,
 * and further records for attributes and permissions. Writing works from the inside out,
 * serializing an inner record before it becomes a parameter of the outer one, and reading passes
 * each level through ParseRecord. Damage deep inside costs only the part concerned, while a bad
 * entry or group record yields no result. ReadFileGroupRecord leaves the entries as bytes, which
 * MakeFileGroup decodes.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferRecords.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {
namespace {

namespace GroupParam {
// The writing and reading functions share these ids, so a changed number makes that field of
// records written earlier unreadable. An id has meaning only within its kind of record: 1 is the
// entry list here and the name in an entry.
constexpr std::uint8_t Entries = 1;
constexpr std::uint8_t BasePath = 2;
}  // namespace GroupParam

namespace EntryParam {
constexpr std::uint8_t Name = 1;
constexpr std::uint8_t Size = 2;
constexpr std::uint8_t Attributes = 3;
constexpr std::uint8_t Permissions = 4;
constexpr std::uint8_t CreationTime = 5;
constexpr std::uint8_t LastWriteTime = 6;
constexpr std::uint8_t LastAccessTime = 7;
constexpr std::uint8_t AlternateName = 8;
}  // namespace EntryParam

namespace AttributeParam {
constexpr std::uint8_t Name = 1;
constexpr std::uint8_t Value = 2;
}  // namespace AttributeParam

namespace PermissionsParam {
constexpr std::uint8_t Mode = 1;
constexpr std::uint8_t Principals = 2;
}  // namespace PermissionsParam

// A principal record: 1 its name, 2 a record whose 2 lists the rights; a
// right record: 4 its name, 5 its value.
namespace PrincipalParam {
constexpr std::uint8_t Name = 1;
constexpr std::uint8_t Rights = 2;
constexpr std::uint8_t RightName = 4;
constexpr std::uint8_t RightValue = 5;
}  // namespace PrincipalParam

// Sets the class that ParseRecord insists on; a record built with another one would be rejected
// when read.
oxhelper::BCommand NewRecord(std::uint8_t type) {
  return oxhelper::BCommand(type, kFileRecordCommandClass, std::shared_ptr<const oxhelper::BCommand>());
}

std::shared_ptr<oxhelper::BCommand> ParseRecord(const oxhelper::ByteArrayTuple& bytes, std::uint8_t type) {
  // Null stands for every kind of unusable input: no bytes, bytes that make no command, or a
  // command of another type or class. Callers need only test the pointer.
  if (bytes.first == 0 || !bytes.second) return nullptr;
  std::shared_ptr<oxhelper::BCommand> record = oxhelper::BCommand::CreateFromByteArray(bytes);
  if (!record || record->GetCommandType() != type || record->GetCommandClass() != kFileRecordCommandClass)
    return nullptr;
  return record;
}

// The relative or absolute path's elements, cut at "/".
void AppendElements(const std::string& path, std::vector<std::string>& out) {
  std::size_t start = 0;
  // The bound includes path.size(), where substr still gives an empty text, so a trailing "/" ends
  // in an empty element that is dropped. "/a//b/./c" gives "a", "b", "c"; a ".." stays an element.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(start, end - start);
    if (!element.empty() && element != ".") out.push_back(std::move(element));
    start = end + 1;
  }
}

// A name with two rights becomes one principal record, holding one list record, which holds two
// right records. All three share the type Principal, so ParseRecord cannot tell them apart; only
// the nesting and the ids do.
oxhelper::ByteArrayTuple WritePermissions(const FilePermissions& permissions) {
  oxhelper::BCommand record = NewRecord(FileRecordType::Permissions);
  record.AddParamUInt(PermissionsParam::Mode, permissions.GetMode());
  std::vector<oxhelper::ByteArrayTuple> principals;
  for (const auto& [name, entries] : permissions.GetEntries()) {
    std::vector<oxhelper::ByteArrayTuple> rights;
    for (const FilePermissionEntry& entry : entries) {
      oxhelper::BCommand right = NewRecord(FileRecordType::Principal);
      right.AddParamString(PrincipalParam::RightName, entry.right);
      // The value is cut to one byte, the width ReadPermissions reads back.
      right.AddParamByte(PrincipalParam::RightValue, static_cast<std::uint8_t>(entry.value));
      rights.push_back(right.Serialize());
    }
    oxhelper::BCommand rightList = NewRecord(FileRecordType::Principal);
    rightList.AddParamVectorOfByteArray(PrincipalParam::Rights, rights);
    oxhelper::BCommand principal = NewRecord(FileRecordType::Principal);
    principal.AddParamString(PrincipalParam::Name, name);
    principal.AddParamByteArray(PrincipalParam::Rights, rightList.Serialize());
    principals.push_back(principal.Serialize());
  }
  record.AddParamVectorOfByteArray(PermissionsParam::Principals, principals);
  return record.Serialize();
}

// Rebuilds the grouping by calling AddEntry once per right under the principal's name. An
// unreadable principal or right is passed over and the rest kept. A principal with an empty list
// adds nothing, so its name does not survive being written and read.
FilePermissions ReadPermissions(const oxhelper::ByteArrayTuple& bytes) {
  const std::shared_ptr<oxhelper::BCommand> record = ParseRecord(bytes, FileRecordType::Permissions);
  // An entry without a readable permissions record is still accepted, with default permissions.
  if (!record) return {};
  FilePermissions permissions(record->GetParamUInt(PermissionsParam::Mode).second);
  for (const oxhelper::ByteArrayTuple& principalBytes :
       record->GetParamVectorOfByteArray(PermissionsParam::Principals).second) {
    const std::shared_ptr<oxhelper::BCommand> principal = ParseRecord(principalBytes, FileRecordType::Principal);
    if (!principal) continue;
    const std::wstring name = principal->GetParamString(PrincipalParam::Name).second;
    const std::shared_ptr<oxhelper::BCommand> rightList =
        ParseRecord(principal->GetParam(PrincipalParam::Rights), FileRecordType::Principal);
    if (!rightList) continue;
    for (const oxhelper::ByteArrayTuple& rightBytes : rightList->GetParamVectorOfByteArray(PrincipalParam::Rights).second) {
      const std::shared_ptr<oxhelper::BCommand> right = ParseRecord(rightBytes, FileRecordType::Principal);
      if (!right) continue;
      permissions.AddEntry(name, FilePermissionEntry{right->GetParamString(PrincipalParam::RightName).second,
                                                     right->GetParamByte(PrincipalParam::RightValue).second});
    }
  }
  return permissions;
}

FileTime ReadTime(const oxhelper::BCommand& record, std::uint8_t id) {
  const auto [size, text] = record.GetParamStringA(id);
  // An empty parameter is not parsed but becomes 0 seconds and 0 nanoseconds.
  if (size == 0) return FileTime(0, 0);
  return FileTime::FromText(oxhelper::StringToWString(text));
}

}  // namespace

std::vector<std::wstring> SplitRecordPath(const std::string& path) {
  std::vector<std::string> elements;
  // AppendElements loses a leading slash, so it is kept as an element of its own: "/a/b" becomes
  // "/", "a", "b". Without it JoinRecordPath could not tell that path from "a/b".
  if (!path.empty() && path.front() == '/') elements.emplace_back("/");
  AppendElements(path, elements);
  std::vector<std::wstring> wide;
  wide.reserve(elements.size());
  for (const std::string& element : elements) wide.push_back(oxhelper::Utf82WString(element, true));
  return wide;
}

std::string JoinRecordPath(const std::vector<std::wstring>& elements) {
  std::vector<std::string> parts;
  bool absolute = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string element = oxhelper::WString2Utf8(elements[i], false);
    // Only the first element can make the path absolute: "/" then "a" gives "/a", but "a" then
    // "/b" gives "a/b".
    if (i == 0 && !element.empty() && element.front() == '/') absolute = true;
    // Elements are cut again because one may itself contain slashes: "b//c" counts as "b" and "c".
    AppendElements(element, parts);
  }
  std::string path = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first part gets no separator, as an absolute path already starts with "/".
    if (i != 0) path += '/';
    path += parts[i];
  }
  return path;
}

std::string FormatRecordTime(const FileTime& time) {
  // The extended text "YYYY-MM-DDTHH:MM:SS,NNNNNNNNN" without its separators.
  const std::wstring extended = FileTime(time.GetSeconds(), time.GetNanoseconds()).GetText();
  // Only the 29-character form with a four-digit year is shortened:
  // "2024-05-06T07:08:09,123456789" becomes "20240506T070809,123456789". Other shapes go out
  // unchanged; in a text with a leading minus, removing every "-" would also lose the sign.
  if (extended.size() != 29 || extended[4] != L'-' || extended[0] == L'-') return oxhelper::WStringToString(extended);
  std::wstring basic;
  for (wchar_t c : extended)
    if (c != L'-' && c != L':') basic += c;
  return oxhelper::WStringToString(basic);
}

oxhelper::ByteArrayTuple WriteFileRecord(const File& file) {
  oxhelper::BCommand record = NewRecord(FileRecordType::Entry);
  record.AddParamVectorOfString(EntryParam::Name, SplitRecordPath(file.GetPath()));
  record.AddParamUInt64(EntryParam::Size, file.GetSize());
  // Left out when empty; ReadFileRecord tests for the parameter before it sets the name.
  if (!file.GetAlternateName().empty())
    record.AddParamStringA(EntryParam::AlternateName, oxhelper::WString2Utf8(file.GetAlternateName(), true));
  // By name, so that the same entry always gives the same bytes.
  std::vector<std::pair<std::wstring, std::wstring>> attributes(file.GetAttributes().GetMap().begin(),
                                                                 file.GetAttributes().GetMap().end());
  std::sort(attributes.begin(), attributes.end());
  std::vector<oxhelper::ByteArrayTuple> attributeRecords;
  for (const auto& [name, value] : attributes) {
    oxhelper::BCommand attribute = NewRecord(FileRecordType::Attribute);
    attribute.AddParamString(AttributeParam::Name, name);
    attribute.AddParamString(AttributeParam::Value, value);
    attributeRecords.push_back(attribute.Serialize());
  }
  record.AddParamVectorOfByteArray(EntryParam::Attributes, attributeRecords);
  record.AddParamByteArray(EntryParam::Permissions, WritePermissions(file.GetPermissions()));
  record.AddParamStringA(EntryParam::CreationTime, FormatRecordTime(file.GetCreationTime()));
  record.AddParamStringA(EntryParam::LastWriteTime, FormatRecordTime(file.GetLastWriteTime()));
  record.AddParamStringA(EntryParam::LastAccessTime, FormatRecordTime(file.GetLastAccessTime()));
  return record.Serialize();
}

std::shared_ptr<File> ReadFileRecord(const oxhelper::ByteArrayTuple& bytes) {
  const std::shared_ptr<oxhelper::BCommand> record = ParseRecord(bytes, FileRecordType::Entry);
  if (!record) return nullptr;
  auto file = std::make_shared<File>(JoinRecordPath(record->GetParamVectorOfString(EntryParam::Name).second));
  file->SetSize(record->GetParamUInt64(EntryParam::Size).second);
  if (record->HasParam(EntryParam::AlternateName))
    file->SetAlternateName(oxhelper::Utf82WString(record->GetParamStringA(EntryParam::AlternateName).second, false));
  const std::vector<oxhelper::ByteArrayTuple> attributeRecords =
      record->GetParamVectorOfByteArray(EntryParam::Attributes).second;
  // The sum covers all serialized attribute records, unreadable ones included, and is taken before
  // the first is parsed, so an oversized entry is refused before any attribute is decoded. A total
  // of exactly kMostRecordAttributeBytes still passes.
  std::size_t attributeSize = 0;
  for (const oxhelper::ByteArrayTuple& attributeBytes : attributeRecords) attributeSize += attributeBytes.first;
  if (attributeSize > kMostRecordAttributeBytes) {
    // The level is tested first so that the text is not formatted for nothing.
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(
          boost::wformat(L"ReadFileRecord: an entry with %1% bytes of attributes refused") % attributeSize, 300);
    }
    return nullptr;
  }
  FileAttributes attributes;
  for (const oxhelper::ByteArrayTuple& attributeBytes : attributeRecords) {
    const std::shared_ptr<oxhelper::BCommand> attribute = ParseRecord(attributeBytes, FileRecordType::Attribute);
    if (!attribute) continue;
    const std::wstring name = attribute->GetParamString(AttributeParam::Name).second;
    // An attribute without a name has no key to be stored under, so it alone is dropped.
    if (name.empty()) continue;
    attributes.Set(name, attribute->GetParamString(AttributeParam::Value).second);
  }
  file->SetAttributes(attributes);
  file->SetPermissions(ReadPermissions(record->GetParam(EntryParam::Permissions)));
  file->SetCreationTime(ReadTime(*record, EntryParam::CreationTime));
  file->SetLastWriteTime(ReadTime(*record, EntryParam::LastWriteTime));
  file->SetLastAccessTime(ReadTime(*record, EntryParam::LastAccessTime));
  return file;
}

oxhelper::ByteArrayTuple WriteFileGroupRecord(const FileGroup& group, bool withBasePath) {
  oxhelper::BCommand record = NewRecord(FileRecordType::Group);
  // Without the base path the parameter is absent, not empty, and ReadFileGroupRecord then leaves
  // basePath as it was constructed.
  if (withBasePath) record.AddParamVectorOfString(GroupParam::BasePath, SplitRecordPath(group.GetBasePath()));
  std::vector<oxhelper::ByteArrayTuple> entries;
  const std::size_t count = group.GetFileCount();
  entries.reserve(count);
  // An index that gives no file is passed over, so the list can be shorter than count.
  for (std::size_t i = 0; i < count; ++i)
    if (const std::shared_ptr<File> file = group.GetFile(i)) entries.push_back(WriteFileRecord(*file));
  record.AddParamVectorOfByteArray(GroupParam::Entries, entries);
  return record.Serialize();
}

// Checks the group's own record only. An entry that ReadFileRecord would refuse still stands in
// entries and does not fail the group.
std::optional<FileGroupRecord> ReadFileGroupRecord(const oxhelper::ByteArrayTuple& bytes) {
  const std::shared_ptr<oxhelper::BCommand> record = ParseRecord(bytes, FileRecordType::Group);
  if (!record) return std::nullopt;
  FileGroupRecord group;
  if (record->HasParam(GroupParam::BasePath))
    group.basePath = JoinRecordPath(record->GetParamVectorOfString(GroupParam::BasePath).second);
  group.entries = record->GetParamVectorOfByteArray(GroupParam::Entries).second;
  return group;
}

std::shared_ptr<FileGroup> MakeFileGroup(const FileGroupRecord& record) {
  auto group = std::make_shared<FileGroup>(record.basePath);
  // Entries are decoded only here, and the files are added in the order of the record.
  for (const oxhelper::ByteArrayTuple& entry : record.entries) group->AddFile(ReadFileRecord(entry));
  return group;
}

}  // namespace oxdatatransceiver
