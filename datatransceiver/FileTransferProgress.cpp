/*
 * Keeps one progress item per file of a transfer's groups and turns changes of the files and
 * groups into a single progress signal. Factory connects the caller's slot and runs Init, which
 * subscribes to the groups; their replay of existing files and later additions both arrive in
 * OnFileAdded, which subscribes to the file itself. The transfer moves the current index, which
 * decides the item that added bytes and completion apply to. Items, index, stale marks and
 * connections are guarded by m_mutex, and the signal is raised with it released, so a slot may
 * call the getters.
 */
#include "datatransceiver/FileTransferProgress.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"

namespace oxdatatransceiver {

namespace {

// The progress whose Init runs on this thread: the Files its groups replay
// into OnFileAdded get their items without a signal each, Init raises one
// for all of them.
thread_local const FileTransferProgress* t_initialising = nullptr;

// Restores the earlier value instead of null, so an Init nested in another on the same thread does
// not end the outer one's quiet phase. The marker is per thread: a file added from another thread
// during Init still raises its own signal.
class InitialisingScope {
 public:
  explicit InitialisingScope(const FileTransferProgress* progress) : m_previous(t_initialising) {
    t_initialising = progress;
  }
  ~InitialisingScope() { t_initialising = m_previous; }
  InitialisingScope(const InitialisingScope&) = delete;
  InitialisingScope& operator=(const InitialisingScope&) = delete;

 private:
  const FileTransferProgress* const m_previous;
};

// Sizes a partner announces may add up past 2^64: the sum stays at the top.
DataSize SaturatingAdd(DataSize a, DataSize b) {
  // The test comes before the addition, because a wrapped sum could no longer be told from a small
  // one. With b = 2 the limit is the maximum minus 2, so any larger a yields the maximum.
  return a > std::numeric_limits<DataSize>::max() - b ? std::numeric_limits<DataSize>::max() : a + b;
}

}  // namespace

std::shared_ptr<FileTransferProgress> FileTransferProgress::Factory(std::uint32_t transferId,
                                                                    std::shared_ptr<FileGroups> groups,
                                                                    TransferDirection direction,
                                                                    const ProgressSlot& slot) {
  // Init needs weak_from_this, which works only once a shared pointer owns the object; that is why
  // it is not called in the constructor. The slot is connected first so that it also receives the
  // signal Init raises.
  auto progress = std::make_shared<FileTransferProgress>(Passkey{}, transferId, std::move(groups), direction);
  if (slot) progress->m_progressChanged.connect(slot);
  progress->Init();
  return progress;
}

FileTransferProgress::FileTransferProgress(Passkey, std::uint32_t transferId, std::shared_ptr<FileGroups> groups,
                                           TransferDirection direction)
    : m_transferId(transferId), m_groups(std::move(groups)), m_direction(direction) {}

// Disconnecting does not wait for a slot already running on another thread. Such a slot holds this
// object only weakly, and its lock fails from here on, so it returns without touching the members.
FileTransferProgress::~FileTransferProgress() {
  std::vector<boost::signals2::connection> connections;
  {
    std::lock_guard lock(m_mutex);
    connections.swap(m_connections);
  }
  for (boost::signals2::connection& connection : connections) connection.disconnect();
}

void FileTransferProgress::Init() {
  if (!m_groups) return;
  const std::size_t files = m_groups->GetFileCount();
  {
    std::lock_guard lock(m_mutex);
    m_items.reserve(files);
  }
  const std::weak_ptr<FileTransferProgress> weak = weak_from_this();
  const auto raise = [weak] {
    if (const std::shared_ptr<FileTransferProgress> self = weak.lock()) self->RaiseProgressChanged();
  };
  {
    const InitialisingScope initialising(this);
    for (const std::shared_ptr<FileGroup>& group : m_groups->GetFileGroups()) {
      if (!group) continue;
      // The group slots capture a weak pointer, since a strong one would let the groups, which
      // this object owns a share of, keep it alive in a circle.
      Keep(group->ConnectCompleteChanged(raise));
      Keep(group->ConnectAnnouncedTotalsChanged(raise));
      Keep(group->ConnectFileAddedWithReplay([weak](FileGroup&, const std::shared_ptr<const File>& file) {
        if (const std::shared_ptr<FileTransferProgress> self = weak.lock()) self->OnFileAdded(file);
      }));
    }
  }
  RaiseProgressChanged();
}

void FileTransferProgress::OnFileAdded(const std::shared_ptr<const File>& file) {
  if (!file) return;
  // The item is shared between the list and the file's slot, so the slot can update it even before
  // it has joined the list.
  auto item = std::make_shared<TransferProgress>(file->GetSize());
  // The item's index, set when it joins the items (none before).
  auto index = std::make_shared<std::size_t>(kNoIndex);
  const std::weak_ptr<FileTransferProgress> weak = weak_from_this();
  // The file is captured weakly because its own signal stores this slot; a strong pointer would
  // keep the file alive through itself.
  boost::signals2::connection connection =
      file->ConnectTransferredSizeChanged([weak, weakFile = std::weak_ptr<const File>(file), item, index] {
        const std::shared_ptr<FileTransferProgress> self = weak.lock();
        const std::shared_ptr<const File> changed = weakFile.lock();
        if (!self || !changed) return;
        {
          std::lock_guard lock(self->m_mutex);
          item->SetTransferredSize(changed->GetTransferredSize());
          self->NoteChangedLocked(*index);
        }
        self->RaiseProgressChanged();
      });
  {
    // Read after connecting: a change in between is not lost.
    std::lock_guard lock(m_mutex);
    item->SetTransferredSize(file->GetTransferredSize());
    *index = m_items.size();
    m_items.push_back(std::move(item));
    m_stale.push_back(false);
    m_connections.push_back(std::move(connection));
  }
  if (t_initialising != this) RaiseProgressChanged();
}

void FileTransferProgress::NoteChangedLocked(std::size_t index) {
  // An item the current index has passed was marked for what remained of it
  // then; it is marked again when the index next moves past it.
  if (index == kNoIndex || m_currentIndex < 0 || index >= static_cast<std::size_t>(m_currentIndex) ||
      m_stale[index])
    return;
  // The flag keeps an index from entering the list twice, so many changes to one passed file cost
  // a single entry until the next index move.
  m_stale[index] = true;
  m_staleIndexes.push_back(index);
}

void FileTransferProgress::RaiseProgressChanged() {
  if (const std::shared_ptr<FileTransferProgress> self = weak_from_this().lock()) m_progressChanged(self);
}

void FileTransferProgress::Keep(boost::signals2::connection connection) {
  std::lock_guard lock(m_mutex);
  m_connections.push_back(std::move(connection));
}

// Null before a current index is set and also when the index equals the item count, the value
// SetCurrentFileIndex stores once the last file is passed.
std::shared_ptr<TransferProgress> FileTransferProgress::CurrentItemLocked() const {
  if (m_currentIndex < 0 || static_cast<std::size_t>(m_currentIndex) >= m_items.size()) return nullptr;
  return m_items[static_cast<std::size_t>(m_currentIndex)];
}

// Bytes that arrive without a current item are dropped, and no signal is raised here.
void FileTransferProgress::AddTransferredBytes(std::uint32_t n) {
  std::lock_guard lock(m_mutex);
  if (const std::shared_ptr<TransferProgress> item = CurrentItemLocked()) item->AddBytes(n);
}

void FileTransferProgress::SetCurrentFileComplete() {
  {
    std::lock_guard lock(m_mutex);
    if (const std::shared_ptr<TransferProgress> item = CurrentItemLocked())
      item->SetState(TransferProgress::kStateComplete);
  }
  RaiseProgressChanged();
}

void FileTransferProgress::SetCurrentFileIndex(std::uint32_t index) {
  std::lock_guard lock(m_mutex);
  // An index beyond the end is held at the item count: with 3 items, 7 becomes 3 and no item is
  // current.
  const std::size_t current = std::min<std::size_t>(index, m_items.size());
  // Every item before the current index holds what remained of it when it
  // was last marked; marking one again changes it only when its remainder
  // changed since (it is stale). So the items below `current` are marked
  // when they were not below the previous index, or are stale; the stale
  // ones at or past `current` are marked when the index next passes them.
  const std::size_t marked = m_currentIndex < 0 ? 0 : static_cast<std::size_t>(m_currentIndex);
  // Moving from 2 to 5 with item 0 stale marks 0 here and 2, 3 and 4 in the loop below. Moving
  // back from 5 to 1 with item 3 stale only clears its flag; a later move to 4 starts at 1 and
  // marks 1, 2 and 3. Stale indexes lie below the previous index, so no item is marked twice in
  // one call.
  for (const std::size_t stale : m_staleIndexes) {
    m_stale[stale] = false;
    if (stale < current) m_items[stale]->MarkPassed();
  }
  m_staleIndexes.clear();
  for (std::size_t i = marked; i < current; ++i) m_items[i]->MarkPassed();
  m_currentIndex = static_cast<std::int32_t>(current);
}

// The index is copied under the mutex and the groups are asked after it is released, so the index
// may have moved on by the time the file is returned.
std::shared_ptr<File> FileTransferProgress::GetCurrentFile() const {
  const std::int32_t index = GetCurrentFileIndex();
  if (index < 0 || !m_groups) return nullptr;
  return m_groups->GetFile(static_cast<std::size_t>(index));
}

std::int32_t FileTransferProgress::GetCurrentFileIndex() const {
  std::lock_guard lock(m_mutex);
  return m_currentIndex;
}

DataSize FileTransferProgress::GetCurrentFileSize() const {
  std::lock_guard lock(m_mutex);
  const std::shared_ptr<TransferProgress> item = CurrentItemLocked();
  return item ? item->GetSize() : 0;
}

DataSize FileTransferProgress::GetCurrentFileRemaining() const {
  std::lock_guard lock(m_mutex);
  const std::shared_ptr<TransferProgress> item = CurrentItemLocked();
  return item ? item->GetRemaining() : 0;
}

DataSize FileTransferProgress::GetCurrentFileAddedBytes() const {
  std::lock_guard lock(m_mutex);
  const std::shared_ptr<TransferProgress> item = CurrentItemLocked();
  return item ? item->GetAddedBytes() : 0;
}

std::string FileTransferProgress::GetCurrentFilePath() const {
  const std::int32_t index = GetCurrentFileIndex();
  if (index < 0 || !m_groups) return {};
  const std::shared_ptr<FileGroup> group = m_groups->GetFileGroupOf(static_cast<std::size_t>(index));
  const std::shared_ptr<File> file = m_groups->GetFile(static_cast<std::size_t>(index));
  if (!group || !file) return {};
  return group->GetFilePath(file);
}

// Two ways of counting: with an announced total only complete items are deducted, so 100 announced
// and a complete item of 30 leave 70, whatever part of the next file has arrived. Without one, the
// remainders of the unfinished items are added up. The groups are read before m_mutex is taken.
DataSize FileTransferProgress::GetRemainingBytes() const {
  DataSize announced = 0;
  if (m_groups) {
    for (const std::shared_ptr<FileGroup>& group : m_groups->GetFileGroups())
      if (group) announced = SaturatingAdd(announced, group->GetAnnouncedTotalSize());
  }
  std::lock_guard lock(m_mutex);
  if (announced != 0) {
    // A partner may announce less than has completed already: nothing
    // remains then, not a wrapped-around amount.
    DataSize complete = 0;
    for (const std::shared_ptr<TransferProgress>& item : m_items)
      if (item->GetState() == TransferProgress::kStateComplete) complete = SaturatingAdd(complete, item->GetSize());
    return complete >= announced ? 0 : announced - complete;
  }
  DataSize remaining = 0;
  for (const std::shared_ptr<TransferProgress>& item : m_items)
    if (item->GetState() != TransferProgress::kStateComplete)
      remaining = SaturatingAdd(remaining, item->GetRemaining());
  return remaining;
}

std::size_t FileTransferProgress::GetFileCount() const {
  if (!m_groups) return 0;
  // A count below 1 announces nothing.
  std::int64_t announced = 0;
  for (const std::shared_ptr<FileGroup>& group : m_groups->GetFileGroups())
    if (group) announced += group->GetAnnouncedFileCount();
  if (announced > 0) return static_cast<std::size_t>(announced);
  // Reached only when the announced counts add up to zero or less; the files known so far are
  // counted instead, so the result can grow as files are added.
  std::size_t regular = 0;
  for (const std::shared_ptr<FileGroup>& group : m_groups->GetFileGroups())
    if (group) regular += group->GetRegularFileCount();
  return regular;
}

// Without groups, or with an empty list of them, the answer is true, as nothing is left to wait
// for.
bool FileTransferProgress::AreAllGroupsComplete() const {
  if (!m_groups) return true;
  const std::vector<std::shared_ptr<FileGroup>>& groups = m_groups->GetFileGroups();
  return std::all_of(groups.begin(), groups.end(),
                     [](const std::shared_ptr<FileGroup>& group) { return !group || group->IsComplete(); });
}

std::size_t FileTransferProgress::GetItemCount() const {
  std::lock_guard lock(m_mutex);
  return m_items.size();
}

std::optional<TransferProgress> FileTransferProgress::GetItem(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  if (index >= m_items.size()) return std::nullopt;
  // Returns a copy made under the lock, which the caller can read while slots go on changing the
  // original.
  return *m_items[index];
}

void FileTransferProgress::SetTransfer(const std::weak_ptr<ITransfer>& transfer) {
  std::lock_guard lock(m_mutex);
  // Held weakly, so this progress does not prolong the transfer's life.
  m_transfer = transfer;
}

std::weak_ptr<ITransfer> FileTransferProgress::GetTransfer() const {
  std::lock_guard lock(m_mutex);
  return m_transfer;
}

}  // namespace oxdatatransceiver
