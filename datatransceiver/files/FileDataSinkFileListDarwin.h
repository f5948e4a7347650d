#pragma once
// The file data sink of this platform: entries created through the file
// system inside the root, the current file written through a descriptor.
//
// A partner names what is written, so every entry is judged first: a name
// that leaves the root (a "..", an absolute name, a NUL byte, a link on the
// way that leads out), the root itself, and a link whose target leaves the
// root are refused ("FileDataSinkFileListDarwin::CreateFileInternal: %1% is
// no path inside %2%, refused", 300). A regular file is opened by its
// resolved path (a link inside the root is followed).
//
// An existing file received anew is written to a temporary file beside it
// and only replaced when the entry is finished complete; a transfer that
// fails leaves the user's file as it was. A new file, and one continued
// (keep existing), are written in place, so that a later resume continues
// the partial file; so is a file this sink made for the entry and is asked
// to create again before the entry ended (the sender began it anew).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "datatransceiver/files/FileControllerDarwin.h"
#include "datatransceiver/files/FileDataSinkFileListBase.h"

namespace oxdatatransceiver {

class FileDataSinkFileListDarwin : public FileDataSinkFileListBase {
 public:
  FileDataSinkFileListDarwin(std::shared_ptr<FileGroups> fileGroups, bool createOnSelect, bool fileByFile,
                             bool deleteIncomplete, std::filesystem::path root = DefaultRoot());
  // Closes the file and removes a temporary one.
  ~FileDataSinkFileListDarwin() override;

  // False for bytes without an open file, and for an entry whose create
  // failed; 0 bytes for a directory, a link or a file created well are true.
  bool Queue(std::uint32_t itemIndex, ChunkSize size, const ByteArrayPtr& data) override;
  bool CreateFileInternal(bool keepExisting) override;
  bool CloseInternal(bool flag) override;
  // Removes the current entry (a directory only when empty); a file that
  // replaced nothing yet only loses its temporary. A failed removal is
  // logged and still answers true.
  bool DeleteFileInternal() override;
  bool SeekInternal(const DataSize& offset) override;
  bool IsOpenInternal() override;
  DataSize GetPositionInternal() override;

  static std::filesystem::path DefaultRoot();

 protected:
  bool EndCurrentFile(bool complete) override;

 private:
  bool CreateRegularFile(const std::string& path, const FileAttributeDictionary& dictionary, bool keepExisting);
  bool CreateSymbolicLink(const std::string& path, const std::string& target);
  bool CreateDirectory(const std::string& path, const FileAttributeDictionary& dictionary);
  // Logs the refusal; false.
  bool Refuse(const std::string& path);
  // Logs errno's text for the create; false.
  bool CreateFailed(int error);
  void CloseLocked();
  void RemoveTemporaryLocked();

  // The entry's state: set by the create on the controlling thread, used by
  // the receiving one. No call goes out under the lock.
  std::mutex mutex_;
  int fd_ = -1;
  // The current entry is a regular file and its create failed.
  bool createFailed_ = false;
  // A write failed.
  bool writeFailed_ = false;
  // The file written in place of the existing one, renamed over it when the
  // entry is finished complete; and the existing file.
  std::filesystem::path temporaryPath_;
  std::filesystem::path replacedPath_;
  // The file made for the current entry (it did not exist), until the entry
  // ends or is deleted: a create of it again empties it in place.
  std::filesystem::path madePath_;
  dev_t madeDevice_ = 0;
  ino_t madeInode_ = 0;
};

}  // namespace oxdatatransceiver
