#pragma once
// The file records of partners below protocol version 3: an entry is a fixed
// 592-byte find record (little-endian), a directory content an array of such
// records beside one drive number per entry, and a path list one UTF-16 text
// with separators and an end marker.
//
// Find record: 0 attribute word (16 directory, 0x2000000 root, 128 other);
// 4, 12, 20 creation, last access and last write time as file times (100 ns
// since 1601, whole seconds only); 28 size high word, 32 low word; 36 the
// special-folder number; 44 the name field of 520 bytes: the name, a NUL and
// the second name when there is one, and a terminator. A name that does not
// fit the field (259 UTF-16 units and the terminator) is never cut: its
// entry is left out of its group, and a single entry is written without its
// record (parameter 22), each with "ClassicalFileTransferSerializationLegacy:
// name of N units left out" (300).
//
// File times outside what 64 bits of 100-ns units since 1601 can hold are
// written as the nearest one they can.
//
// Like the current form, a serialization that reads what a partner asks of
// the serving side caps the lists it reads.
//
// Threads: no state changes after construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"

namespace oxdatatransceiver {

class FileTime;

namespace ClassicalFileTransferLegacyParam {
inline constexpr std::uint8_t BasePath = 2;       // UTF-16 text with terminator
inline constexpr std::uint8_t Records = 3;        // count x 592 bytes
inline constexpr std::uint8_t PathList = 4;       // UTF-16 text with terminator
inline constexpr std::uint8_t EntryCount = 8;     // 4 bytes
inline constexpr std::uint8_t DriveNumbers = 11;  // 4 bytes per record
inline constexpr std::uint8_t Size = 15;          // 8 bytes
inline constexpr std::uint8_t FileRecord = 22;    // 592 bytes
inline constexpr std::uint8_t LastWriteTime = 32; // 8-byte file time
}  // namespace ClassicalFileTransferLegacyParam

class ClassicalFileTransferSerializationLegacy : public IClassicalFileTransferSerialization {
 public:
  static constexpr std::size_t kRecordSize = 592;
  static constexpr std::size_t kNameOffset = 44;
  static constexpr std::size_t kNameFieldBytes = 520;
  // UTF-16 units of name, NUL and second name; the terminator is the last.
  static constexpr std::size_t kMostNameUnits = kNameFieldBytes / 2 - 1;
  // 1601-01-01 to 1970-01-01 in 100-ns units.
  static constexpr std::uint64_t kFileTimeEpoch = 116444736000000000ull;

  using Record = std::array<std::uint8_t, kRecordSize>;
  // Whether the path names a directory on this device; none when its type
  // cannot be looked up.
  using TypeLookup = std::function<std::optional<bool>(const std::string& path)>;

  // `maxEntries` 0: lists of any length are read. An empty lookup asks the
  // file system.
  explicit ClassicalFileTransferSerializationLegacy(std::size_t maxEntries = 0, TypeLookup lookup = {});

  // 22, 32, 15.
  void AddFile(oxhelper::BCommand& command, const std::shared_ptr<const File>& file) const override;
  // Empty without parameter 22.
  std::shared_ptr<File> GetFile(const oxhelper::BCommand& command) const override;
  // 2, 8, and with entries 3 and 11.
  void AddFileGroup(oxhelper::BCommand& command, const std::shared_ptr<const FileGroup>& group) const override;
  std::shared_ptr<FileGroup> GetFileGroup(const oxhelper::BCommand& command) const override;
  // 4. A path whose type cannot be looked up stays in the list, without "/".
  void AddPathList(oxhelper::BCommand& command, const std::vector<std::string>& paths) const override;
  std::vector<std::string> GetPathList(const oxhelper::BCommand& command) const override;

  std::size_t GetMaxEntries() const { return maxEntries_; }

  // The entry's record and drive number; none when its name does not fit
  // (logged).
  static std::optional<Record> WriteRecord(const File& file, std::uint32_t* driveNumber = nullptr);
  // The entry of a record (bytes past 592 are ignored, missing ones read as
  // 0) with the drive number that came beside it.
  static std::shared_ptr<File> ReadRecord(std::string_view bytes, std::uint32_t driveNumber);

  static std::uint64_t ToLegacyTime(const FileTime& time);
  static FileTime FromLegacyTime(std::uint64_t fileTime);

 private:
  const std::size_t maxEntries_;
  const TypeLookup lookup_;
};

}  // namespace oxdatatransceiver
