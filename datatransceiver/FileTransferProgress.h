#pragma once
// Follows one file transfer (sending or receiving a FileGroups) file by
// file and tells its observers whenever something they show has changed:
// a File added to a group, a File's transferred size, a group complete or
// its announced totals, the current file complete. Each File has one item
// (a TransferProgress), in the order the Files were added to their groups;
// the current index is a flattened index over all groups.
//
// Always owned through a shared pointer (Factory).
//
// Locks: the groups are asked without m_mutex held (the groups list is
// fixed once shared, and each group locks itself); m_mutex (plain) guards
// only the items, the current index, the transfer reference and the
// connections. A group holds its own mutex while it replays its Files into
// OnFileAdded, so the order is group, then this progress, never the other
// way. The progress-changed signal is raised with no mutex held, on the
// thread that made the change: the one adding Files to a group, changing a
// File's transferred size, or marking the current file complete.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "datatransceiver/TransferDirection.h"
#include "datatransceiver/TransferProgress.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class File;
class FileGroup;
class FileGroups;
class ITransfer;

class FileTransferProgress : public std::enable_shared_from_this<FileTransferProgress> {
  struct Passkey {};

 public:
  using ProgressChanged = boost::signals2::signal<void(const std::shared_ptr<FileTransferProgress>&)>;
  using ProgressSlot = std::function<void(const std::shared_ptr<FileTransferProgress>&)>;

  // Makes the progress over the groups, the slot (when not empty) connected
  // to its progress-changed signal, and runs Init: every File already in a
  // group gets its item, and the signal is raised once.
  static std::shared_ptr<FileTransferProgress> Factory(std::uint32_t transferId, std::shared_ptr<FileGroups> groups,
                                                       TransferDirection direction, const ProgressSlot& slot);

  FileTransferProgress(Passkey, std::uint32_t transferId, std::shared_ptr<FileGroups> groups,
                       TransferDirection direction);
  FileTransferProgress(const FileTransferProgress&) = delete;
  FileTransferProgress& operator=(const FileTransferProgress&) = delete;
  // Disconnects from every group and File before the signal goes.
  ~FileTransferProgress();

  // Counts acknowledged bytes for the current file; nothing without one.
  // No signal.
  void AddTransferredBytes(std::uint32_t n);
  // The current item, when there is one, becomes complete; the signal is
  // raised either way.
  void SetCurrentFileComplete();
  // The index, limited to the number of items, becomes current; every item
  // before it counts as passed. No signal.
  void SetCurrentFileIndex(std::uint32_t index);

  // The File at the current index; empty when there is none.
  std::shared_ptr<File> GetCurrentFile() const;
  // -1 before the first SetCurrentFileIndex.
  std::int32_t GetCurrentFileIndex() const;
  // The current item's size, remaining and added bytes; 0 without one.
  DataSize GetCurrentFileSize() const;
  DataSize GetCurrentFileRemaining() const;
  DataSize GetCurrentFileAddedBytes() const;
  // The current File's full path in its group; empty without one.
  std::string GetCurrentFilePath() const;
  // With announced totals: their sum less the sizes of the complete files,
  // never below 0. Without: what remains of the files not complete.
  DataSize GetRemainingBytes() const;
  // The groups' announced file counts; without any, the regular Files
  // present (no directories, links or kernel entries).
  std::size_t GetFileCount() const;
  // True when every group is complete (also without groups).
  bool AreAllGroupsComplete() const;
  TransferDirection GetDirection() const { return m_direction; }
  std::uint32_t GetTransferId() const { return m_transferId; }
  // The Files seen so far.
  std::size_t GetItemCount() const;
  // A copy of the item of the index; none past the end.
  std::optional<TransferProgress> GetItem(std::size_t index) const;
  void SetTransfer(const std::weak_ptr<ITransfer>& transfer);
  std::weak_ptr<ITransfer> GetTransfer() const;

 private:
  void Init();
  void OnFileAdded(const std::shared_ptr<const File>& file);
  // The transferred size of the item of the index changed (kNoIndex: of a
  // File whose item is not among the items yet).
  void NoteChangedLocked(std::size_t index);
  void RaiseProgressChanged();
  void Keep(boost::signals2::connection connection);
  // The current item; empty when the index lies outside the items.
  std::shared_ptr<TransferProgress> CurrentItemLocked() const;

  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

  const std::uint32_t m_transferId;
  const std::shared_ptr<FileGroups> m_groups;
  const TransferDirection m_direction;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<TransferProgress>> m_items;  // under m_mutex
  // Per item, and the indexes of those set: items below the current index
  // whose remainder changed since they were marked passed.
  std::vector<bool> m_stale;                               // under m_mutex
  std::vector<std::size_t> m_staleIndexes;                 // under m_mutex
  std::int32_t m_currentIndex = -1;                        // under m_mutex
  std::weak_ptr<ITransfer> m_transfer;                     // under m_mutex
  std::vector<boost::signals2::connection> m_connections;  // under m_mutex
  ProgressChanged m_progressChanged;
};

}  // namespace oxdatatransceiver
