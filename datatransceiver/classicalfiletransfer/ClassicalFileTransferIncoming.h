#pragma once
// The transfer object of a receiving transfer: it keeps the file sink the
// received entries are written through, builds each announced entry's File
// with the path it is written to, and decides (in its side's form) what
// happens when an entry cannot be made, already exists, or the partner
// reports an error.
//
// The paths an entry is given lie below the root handed in (the server's
// documents folder): an announced path is joined to it; whether the result
// may be written is the transfer's to judge before the sink creates it.
//
// Threads: the sink is set on the commands service's worker and read there
// and on the transfer engine's threads; it is guarded by a mutex of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferBase.h"

namespace oxdatatransceiver {

class File;
class FileDataSinkFileListDarwin;
class FileGroups;

class ClassicalFileTransferIncoming : public ClassicalFileTransferBase {
 public:
  using ClassicalFileTransferBase::ClassicalFileTransferBase;
  ~ClassicalFileTransferIncoming() override;

  // An entry cannot be made (its directory, or a directory announced).
  virtual void HandleIncomingTransferError_CannotCreate() = 0;
  // The announced file exists: `answer` hears the resume type chosen.
  virtual void HandleIncomingTransferNewFile_FileExists(const std::shared_ptr<oxhelper::BCommand>& command,
                                                        const std::string& targetPath, const std::string& sourcePath,
                                                        const std::shared_ptr<File>& announced,
                                                        const std::shared_ptr<File>& existing,
                                                        const ResumeCallback& answer) = 0;
  // The sink could not create or open the file.
  virtual void HandleIncomingTransferError_CreateFileFailed(const std::string& targetPath,
                                                            const ResumeCallback& answer) = 0;
  // The partner reported an error (or answered a question).
  virtual void HandleIncomingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>& command,
                                                 const ResumeCallback& answer) = 0;
  // The engine could not write the file.
  virtual void HandleIncomingTransferError_WriteFailed(const std::string& targetPath, const ResumeCallback& answer) = 0;
  virtual int SendTransferFinished() = 0;
  virtual int SendTransferCancelled() = 0;

  std::shared_ptr<FileDataSinkFileListDarwin> GetSink() const;
  void CloseSink() const;
  // A new sink over the groups that writes inside `root` (the sink is
  // released when there are no groups); the current sink.
  std::shared_ptr<FileDataSinkFileListDarwin> CreateSink(const std::shared_ptr<FileGroups>& groups,
                                                        const std::filesystem::path& root);

  // The announced directory's File: the record's (or a bare one marked
  // "Directory"), its path the announced one (the record's, else 38/25 with
  // `directoryOnly`, else 37/2) placed below `root`; none when the command
  // carries a record the reader refused.
  std::shared_ptr<File> CreateDirectoryFile(const oxhelper::BCommand& command, const std::string& root,
                                            bool directoryOnly) const;
  // The announced file's File: the record's (or a bare one), its path `root`
  // joined with the announced path (39/11), whose directory part has its
  // backslashes turned into "/" when it holds no "/"; none when the command
  // carries a record the reader refused.
  std::shared_ptr<File> CreateFileFromCommand(const oxhelper::BCommand& command, const std::string& root) const;

  // Places an announced path below the root: one that names the root's own
  // text already is kept, any other is joined to it.
  static std::string PlaceBelow(const std::string& root, const std::string& announced);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FileDataSinkFileListDarwin> sink_;  // under mutex_
};

}  // namespace oxdatatransceiver
