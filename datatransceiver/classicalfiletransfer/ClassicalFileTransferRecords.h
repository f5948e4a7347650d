#pragma once
// The file records of command class 40: a file group (type 2), a file or
// directory entry (type 3), an attribute (type 4), permissions (type 5) and
// the principal and right records inside them (type 6), each a serialized
// BCommand. A reader takes a record only when the whole byte array is one
// command of class 40 and the expected type.
//
// Paths travel as lists of their elements: a leading "/" is an element of
// its own, "." and empty elements are dropped. Reading joins the elements
// with "/" (each element split again at its own "/"); only a first element
// that begins with "/" makes the path absolute.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"

namespace oxdatatransceiver {

class File;
class FileGroup;
class FileTime;

inline constexpr std::uint8_t kFileRecordCommandClass = 40;

namespace FileRecordType {
inline constexpr std::uint8_t Group = 2;
inline constexpr std::uint8_t Entry = 3;
inline constexpr std::uint8_t Attribute = 4;
inline constexpr std::uint8_t Permissions = 5;
inline constexpr std::uint8_t Principal = 6;
}  // namespace FileRecordType

std::vector<std::wstring> SplitRecordPath(const std::string& path);
std::string JoinRecordPath(const std::vector<std::wstring>& elements);

// "YYYYMMDDTHHMMSS,NNNNNNNNN" for a year of four digits, else the time's own
// text; made from the time's numbers (an unset time is 0).
std::string FormatRecordTime(const FileTime& time);

// The most bytes of attribute records one entry record may carry.
inline constexpr std::size_t kMostRecordAttributeBytes = 64 * 1024;

oxhelper::ByteArrayTuple WriteFileRecord(const File& file);
// Empty when the bytes are no entry record, and (with "ReadFileRecord: an
// entry with %1% bytes of attributes refused", 300) when its attribute
// records pass kMostRecordAttributeBytes.
std::shared_ptr<File> ReadFileRecord(const oxhelper::ByteArrayTuple& bytes);

oxhelper::ByteArrayTuple WriteFileGroupRecord(const FileGroup& group, bool withBasePath);
// The base path and the entries' records, not yet read: the reader decides
// from their number whether to read them.
struct FileGroupRecord {
  std::string basePath;
  std::vector<oxhelper::ByteArrayTuple> entries;
};
// Empty when the bytes are no group record.
std::optional<FileGroupRecord> ReadFileGroupRecord(const oxhelper::ByteArrayTuple& bytes);
// Every entry read and added to a new group with the record's base path.
std::shared_ptr<FileGroup> MakeFileGroup(const FileGroupRecord& record);

}  // namespace oxdatatransceiver
