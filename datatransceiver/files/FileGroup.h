#pragma once
// A base directory and the Files below it, in the order added: filled on one
// thread (a directory walk) while others read it and observe it grow.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/File.h"

namespace oxdatatransceiver {

// Locking: the operations marked "locked" take the group's mutex (a plain
// one). A slot connected with ConnectFileAddedWithReplay is called for the
// Files already present while that mutex is held: it must not call a locked
// operation of the group (it would deadlock). Every other slot runs on the
// adding thread after the mutex is released.
class FileGroup {
 public:
  using FileAddedSlot = std::function<void(FileGroup& group, const std::shared_ptr<const File>& file)>;
  using Signal = boost::signals2::signal<void()>;

  explicit FileGroup(std::string basePath = {});
  // Adds every File through AddFile, in order.
  FileGroup(std::string basePath, const std::vector<std::shared_ptr<File>>& files);
  // Adds a new File per path.
  FileGroup(std::string basePath, const std::vector<std::string>& paths);
  FileGroup(const FileGroup&) = delete;
  FileGroup& operator=(const FileGroup&) = delete;

  // An absolute path below the base path (by whole components) becomes
  // relative to it, in the File itself; then the File is appended (locked)
  // and the file-added signal raised. An empty pointer is ignored.
  void AddFile(const std::shared_ptr<File>& file);

  std::size_t GetFileCount() const;                           // locked
  std::shared_ptr<File> GetFile(std::size_t index) const;     // locked; empty past the end
  std::int32_t IndexOf(const std::shared_ptr<const File>& file) const;  // locked; -1 when absent
  // The same for a group that holds each File once, looked for from `from`
  // on first, then before it: a caller that takes the Files in order finds
  // each without walking those before it.
  std::int32_t IndexOf(const std::shared_ptr<const File>& file, std::size_t from) const;  // locked
  // The vector itself, unlocked: only for a group that no longer grows.
  const std::vector<std::shared_ptr<File>>& GetFiles() const { return files_; }
  // The base path joined with the File's path; the path alone without base;
  // empty for an empty pointer. Not locked (the base path has a lock of its
  // own): a replaying slot may call it.
  std::string GetFilePath(const std::shared_ptr<const File>& file) const;
  std::string GetFilePath(std::size_t index) const;  // locked
  std::string GetBasePath() const;
  void SetBasePath(const std::string& basePath);
  // Both kept as Files are added: a File's size and attributes do not
  // change once it is in a group.
  DataSize GetTotalSize() const;                 // locked
  // Files that are no directory, link or kernel entry.
  std::size_t GetRegularFileCount() const;       // locked

  void SetComplete(bool complete);
  bool IsComplete() const { return complete_.load(); }
  void SetAnnouncedTotals(std::int32_t fileCount, DataSize totalSize);
  std::int32_t GetAnnouncedFileCount() const;   // locked
  DataSize GetAnnouncedTotalSize() const;       // locked

  boost::signals2::connection ConnectFileAdded(const FileAddedSlot& slot);  // locked
  // Calls the slot for every File present, then connects it, both under the
  // mutex: the slot sees every File once, in order, also while another
  // thread adds Files.
  boost::signals2::connection ConnectFileAddedWithReplay(const FileAddedSlot& slot);  // locked
  boost::signals2::connection ConnectCompleteChanged(const Signal::slot_type& slot);
  boost::signals2::connection ConnectAnnouncedTotalsChanged(const Signal::slot_type& slot);

 private:
  // The File's number is its index: a replaying slot skips the Files it
  // replayed.
  using NumberedFileAdded =
      boost::signals2::signal<void(FileGroup&, const std::shared_ptr<const File>&, std::size_t number)>;

  mutable std::mutex basePathMutex_;
  std::string basePath_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<File>> files_;
  std::size_t regularFileCount_ = 0;
  DataSize totalSize_ = 0;
  std::int32_t announcedFileCount_ = 0;
  DataSize announcedTotalSize_ = 0;
  std::atomic<bool> complete_{false};
  NumberedFileAdded fileAdded_;
  Signal completeChanged_;
  Signal announcedTotalsChanged_;
};

}  // namespace oxdatatransceiver
