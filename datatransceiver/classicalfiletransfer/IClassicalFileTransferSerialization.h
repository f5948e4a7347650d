#pragma once
// Writes and reads the file records and file groups that classical
// file-transfer commands carry (parameters 34 and 35). One implementation
// per protocol generation; it holds no state that changes.

#include <memory>
#include <string>
#include <vector>

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class File;
class FileGroup;

class IClassicalFileTransferSerialization {
 public:
  virtual ~IClassicalFileTransferSerialization() = default;

  // Parameter 34 = the file's record; an empty pointer writes nothing.
  virtual void AddFile(oxhelper::BCommand& command, const std::shared_ptr<const File>& file) const = 0;
  // Empty when parameter 34 is missing or no valid record.
  virtual std::shared_ptr<File> GetFile(const oxhelper::BCommand& command) const = 0;
  // Parameter 35 = the group's record with its base path; an empty pointer
  // writes nothing.
  virtual void AddFileGroup(oxhelper::BCommand& command, const std::shared_ptr<const FileGroup>& group) const = 0;
  // A new empty group (no base path, no entries) when parameter 35 is
  // missing or no valid record.
  virtual std::shared_ptr<FileGroup> GetFileGroup(const oxhelper::BCommand& command) const = 0;
  // Parameter 35 = a group without base path whose entries are the paths.
  virtual void AddPathList(oxhelper::BCommand& command, const std::vector<std::string>& paths) const = 0;
  // The full path of every entry of parameter 35's group.
  virtual std::vector<std::string> GetPathList(const oxhelper::BCommand& command) const = 0;
};

}  // namespace oxdatatransceiver
