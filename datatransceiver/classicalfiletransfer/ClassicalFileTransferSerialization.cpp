/*
 * Puts single entries, file groups and path lists into command parameters as class-40 records and
 * reads them back. The byte layout is left to WriteFileRecord, ReadFileRecord and their group
 * counterparts; the code here picks the parameter and applies the entry limit. A path list travels
 * as a file group written without its base path, so GetFileGroup and GetPathList both go through
 * ReadGroup, which answers an unreadable or too long list with an empty group.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"

#include <optional>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferRecords.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

ClassicalFileTransferSerialization::ClassicalFileTransferSerialization(std::size_t maxEntries)
    : maxEntries_(maxEntries) {}

void ClassicalFileTransferSerialization::AddFile(oxhelper::BCommand& command,
                                                 const std::shared_ptr<const File>& file) const {
  // A null file adds no parameter and leaves the command as it was.
  if (!file) return;
  command.AddParamByteArray(ClassicalFileTransferParam::FileRecord, WriteFileRecord(*file));
}

std::shared_ptr<File> ClassicalFileTransferSerialization::GetFile(const oxhelper::BCommand& command) const {
  return ReadFileRecord(command.GetParam(ClassicalFileTransferParam::FileRecord));
}

void ClassicalFileTransferSerialization::AddFileGroup(oxhelper::BCommand& command,
                                                      const std::shared_ptr<const FileGroup>& group) const {
  if (!group) return;
  command.AddParamByteArray(ClassicalFileTransferParam::FileGroupRecord, WriteFileGroupRecord(*group, true));
}

std::shared_ptr<FileGroup> ClassicalFileTransferSerialization::GetFileGroup(const oxhelper::BCommand& command) const {
  return ReadGroup(command, L"ClassicalFileTransferSerialization::GetFileGroup");
}

void ClassicalFileTransferSerialization::AddPathList(oxhelper::BCommand& command,
                                                     const std::vector<std::string>& paths) const {
  // The paths become the entries of a temporary group, so the list goes into the same parameter
  // that AddFileGroup uses.
  const FileGroup group(std::string(), paths);
  command.AddParamByteArray(ClassicalFileTransferParam::FileGroupRecord, WriteFileGroupRecord(group, false));
}

std::vector<std::string> ClassicalFileTransferSerialization::GetPathList(const oxhelper::BCommand& command) const {
  // A refused list comes back as an empty group, not as null, so the group is used below without a
  // test.
  const std::shared_ptr<FileGroup> group = ReadGroup(command, L"ClassicalFileTransferSerialization::GetPathList");
  std::vector<std::string> paths;
  const std::size_t count = group->GetFileCount();
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) paths.push_back(group->GetFilePath(i));
  return paths;
}

std::shared_ptr<FileGroup> ClassicalFileTransferSerialization::ReadGroup(const oxhelper::BCommand& command,
                                                                         const wchar_t* reader) const {
  const std::optional<FileGroupRecord> record =
      ReadFileGroupRecord(command.GetParam(ClassicalFileTransferParam::FileGroupRecord));
  if (!record) return std::make_shared<FileGroup>();
  // The entries are counted while they are still raw bytes, before MakeFileGroup reads them. With
  // a limit of 65536, a list of 65536 is read and one of 65537 is refused.
  if (maxEntries_ != 0 && record->entries.size() > maxEntries_) {
    oxhelper::LogFormatted(boost::wformat(L"%1%: list of %2% entries refused") % reader % record->entries.size(), 300);
    return std::make_shared<FileGroup>();
  }
  return MakeFileGroup(*record);
}

}  // namespace oxdatatransceiver
