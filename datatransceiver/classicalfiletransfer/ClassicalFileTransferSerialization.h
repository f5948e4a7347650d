#pragma once
// The current form of the file records inside classical file-transfer
// commands (class-40 records in parameters 34 and 35).
//
// A serialization that reads what a partner asks of the serving side caps
// the lists it reads: each entry becomes a File, several times the size of
// its record, so a list of more entries than the cap reads as empty.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"

namespace oxdatatransceiver {

class ClassicalFileTransferSerialization : public IClassicalFileTransferSerialization {
 public:
  // The cap of the serving side.
  static constexpr std::size_t kServingEntryCap = 65536;

  // `maxEntries` 0: lists of any length are read.
  explicit ClassicalFileTransferSerialization(std::size_t maxEntries = 0);

  void AddFile(oxhelper::BCommand& command, const std::shared_ptr<const File>& file) const override;
  std::shared_ptr<File> GetFile(const oxhelper::BCommand& command) const override;
  void AddFileGroup(oxhelper::BCommand& command, const std::shared_ptr<const FileGroup>& group) const override;
  // Past the cap: a new empty group and "ClassicalFileTransferSerialization::
  // GetFileGroup: list of N entries refused" (300).
  std::shared_ptr<FileGroup> GetFileGroup(const oxhelper::BCommand& command) const override;
  void AddPathList(oxhelper::BCommand& command, const std::vector<std::string>& paths) const override;
  // Past the cap: empty, with the line above of GetPathList.
  std::vector<std::string> GetPathList(const oxhelper::BCommand& command) const override;

  std::size_t GetMaxEntries() const { return maxEntries_; }

 private:
  std::shared_ptr<FileGroup> ReadGroup(const oxhelper::BCommand& command, const wchar_t* reader) const;

  const std::size_t maxEntries_;
};

}  // namespace oxdatatransceiver
