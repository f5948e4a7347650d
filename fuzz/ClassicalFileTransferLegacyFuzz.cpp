// A legacy partner's (below version 3) records into the legacy readers. The
// input is cut into the values of parameters 2, 3, 4, 8, 11, 15, 22 and 32,
// in this order, each a two-byte little-endian length and that many bytes
// (the rest of the input when it is shorter); the pieces go into one command
// that every reader reads, with and without the serving side's cap.
//
// Findings: an escaping exception; a read past a record (AddressSanitizer);
// a record written over 592 bytes; a serving-side list read past its cap;
// an entry whose name fits that does not read back the same when written
// again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "fuzz/FuzzSupport.h"

namespace oxfuzz::classical_file_transfer_legacy_fuzz {

namespace {

using namespace oxdatatransceiver;
using Legacy = ClassicalFileTransferSerializationLegacy;

constexpr std::size_t kCap = 8;
constexpr std::uint8_t kParams[] = {2, 3, 4, 8, 11, 15, 22, 32};

void CheckRoundTrip(const File& read) {
  std::uint32_t drive = 0;
  const std::optional<Legacy::Record> record = Legacy::WriteRecord(read, &drive);
  if (!record) return;  // its name does not fit: left out, never cut
  Check(record->size() == Legacy::kRecordSize);
  const std::shared_ptr<File> again =
      Legacy::ReadRecord(std::string_view(reinterpret_cast<const char*>(record->data()), record->size()), drive);
  Check(again->GetPath() == read.GetPath());
  Check(again->GetAlternateName() == read.GetAlternateName());
  Check(again->GetSize() == read.GetSize());
  // An unknown drive is written as 0, which reads as no drive at all.
  FileAttributes expected;
  for (const auto& [name, value] : read.GetAttributes().GetMap())
    if (name != FileAttributeNames::kWindowsDrive || value != FileAttributeNames::kWindowsDriveUnknown)
      expected.Set(name, value);
  Check(again->GetAttributes() == expected);
  Check(again->GetCreationTime() == read.GetCreationTime());
  Check(again->GetLastAccessTime() == read.GetLastAccessTime());
  Check(again->GetLastWriteTime() == read.GetLastWriteTime());
}

void CheckWritten(const oxhelper::BCommand& command, std::size_t entries) {
  const oxhelper::ByteArrayTuple single = command.GetParam(22);
  Check(single.first == 0 || single.first == Legacy::kRecordSize);
  Check(command.GetParam(3).first <= entries * Legacy::kRecordSize);
  Check(command.GetParam(3).first % Legacy::kRecordSize == 0);
}

void Run(const std::uint8_t* data, std::size_t size) {
  oxhelper::BCommand command(201);
  std::size_t at = 0;
  for (std::uint8_t id : kParams) {
    if (at >= size) break;
    std::size_t length = data[at];
    if (at + 1 < size) length |= static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (at > size) at = size;
    if (length > size - at) length = size - at;
    command.AddParam(id, data + at, length);
    at += length;
  }

  const Legacy client(0, [](const std::string&) -> std::optional<bool> { return false; });
  const Legacy serving(kCap, [](const std::string&) -> std::optional<bool> { return std::nullopt; });

  if (const std::shared_ptr<File> entry = client.GetFile(command)) {
    CheckRoundTrip(*entry);
    oxhelper::BCommand written(205);
    client.AddFile(written, entry);
    CheckWritten(written, 1);
  }

  const std::shared_ptr<FileGroup> group = client.GetFileGroup(command);
  for (const std::shared_ptr<File>& file : group->GetFiles()) CheckRoundTrip(*file);
  oxhelper::BCommand written(201);
  client.AddFileGroup(written, group);
  CheckWritten(written, group->GetFileCount());
  Check(client.GetFileGroup(written)->GetFileCount() <= group->GetFileCount());

  Check(serving.GetFileGroup(command)->GetFileCount() <= kCap);
  const std::vector<std::string> paths = serving.GetPathList(command);
  Check(paths.size() <= kCap);
  const std::vector<std::string> all = client.GetPathList(command);
  oxhelper::BCommand list(213);
  serving.AddPathList(list, all);
  Check(client.GetPathList(list).size() >= (all.empty() ? 0 : 1));
}

}  // namespace

}  // namespace oxfuzz::classical_file_transfer_legacy_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::classical_file_transfer_legacy_fuzz::Run(data, size); });
}
