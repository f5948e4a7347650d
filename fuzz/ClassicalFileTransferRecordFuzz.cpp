// A partner's class-40 records into the classical file transfer's current
// serialization: the input is taken whole as parameter 34 (one entry) and as
// parameter 35 (a group, and a list of paths) of a command. Findings: an
// escaping exception; a serving-side list read past its cap; an entry read
// that does not read back the same when written again (entries alone and in
// a group); a path list that does not survive being written and read again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferRecords.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "fuzz/FuzzSupport.h"

namespace oxfuzz::classical_file_transfer_record_fuzz {

namespace {

using namespace oxdatatransceiver;

// Small, so that inputs reach it; the serving side's own cap is the same
// test on a larger number.
constexpr std::size_t kCap = 8;

std::string Bytes(const oxhelper::ByteArrayTuple& bytes) { return std::string(oxhelper::ByteArrayView(bytes)); }

void CheckRoundTrip(const File& read) {
  const oxhelper::ByteArrayTuple written = WriteFileRecord(read);
  const std::shared_ptr<File> again = ReadFileRecord(written);
  Check(again != nullptr);
  Check(again->GetPath() == read.GetPath());
  Check(again->GetSize() == read.GetSize());
  Check(again->GetAlternateName() == read.GetAlternateName());
  Check(again->GetAttributes() == read.GetAttributes());
  Check(again->GetPermissions().GetMode() == read.GetPermissions().GetMode());
  Check(again->GetPermissions().GetEntries() == read.GetPermissions().GetEntries());
  Check(again->GetCreationTime() == read.GetCreationTime());
  Check(again->GetLastWriteTime() == read.GetLastWriteTime());
  Check(again->GetLastAccessTime() == read.GetLastAccessTime());
  Check(Bytes(WriteFileRecord(*again)) == Bytes(written));
}

void Run(const std::uint8_t* data, std::size_t size) {
  oxhelper::BCommand command(ClassicalFileTransferCommandType::Delete);
  const oxhelper::ByteArrayTuple bytes = oxhelper::MakeByteArrayTuple(data, size);
  command.AddParamByteArray(ClassicalFileTransferParam::FileRecord, bytes);
  command.AddParamByteArray(ClassicalFileTransferParam::FileGroupRecord, bytes);

  const ClassicalFileTransferSerialization client;
  const ClassicalFileTransferSerialization serving(kCap);

  if (const std::shared_ptr<File> entry = client.GetFile(command)) CheckRoundTrip(*entry);

  const std::shared_ptr<FileGroup> group = client.GetFileGroup(command);
  for (std::size_t i = 0; i < group->GetFileCount(); ++i) CheckRoundTrip(*group->GetFile(i));

  Check(serving.GetFileGroup(command)->GetFileCount() <= kCap);
  const std::vector<std::string> paths = serving.GetPathList(command);
  Check(paths.size() <= kCap);
  oxhelper::BCommand again(ClassicalFileTransferCommandType::Delete);
  serving.AddPathList(again, paths);
  Check(serving.GetPathList(again) == paths);
}

}  // namespace

}  // namespace oxfuzz::classical_file_transfer_record_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::classical_file_transfer_record_fuzz::Run(data, size); });
}
