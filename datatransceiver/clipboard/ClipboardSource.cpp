/*
 * Holds the announced snapshots by id and routes partners' requests to them. Adding one first
 * clears out those whose transfers have stopped, in separate steps: copy the map, ask the
 * protocol, remove, end the transfers, then store. The mutex covers only the map work, so protocol
 * callbacks can come back in without a deadlock.
 */
#include "datatransceiver/clipboard/ClipboardSource.h"

#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/clipboard/ClipboardSnapshot.h"

namespace oxdatatransceiver {

ClipboardSource::~ClipboardSource() = default;

void ClipboardSource::AddSnapshot(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                                  const std::shared_ptr<ITransferProtocol>& protocol) {
  if (!snapshot) return;
  using Stored = std::pair<std::uint32_t, std::shared_ptr<ClipboardSnapshot>>;
  std::vector<Stored> stored;
  {
    std::lock_guard lock(m_mutex);
    stored.assign(m_snapshots.begin(), m_snapshots.end());
  }
  std::vector<Stored> inactive;
  for (Stored& entry : stored) {
    // Without a protocol every stored snapshot counts as inactive and is dropped, with no transfer
    // to end.
    if (!protocol || !protocol->IsTransferActive(entry.first)) inactive.push_back(std::move(entry));
  }
  // Only what is still stored as it was is removed, and only what this call
  // removed is ended: a snapshot is ended once.
  std::vector<Stored> removed;
  {
    std::lock_guard lock(m_mutex);
    for (Stored& entry : inactive) {
      const auto found = m_snapshots.find(entry.first);
      // Another call may have changed the map while it was unlocked: if id 7 held snapshot A in
      // the copy and holds B now, B stays and A is not ended here.
      if (found == m_snapshots.end() || found->second != entry.second) continue;
      m_snapshots.erase(found);
      removed.push_back(std::move(entry));
    }
  }
  if (protocol) {
    for (const Stored& entry : removed) protocol->EndTransfer(entry.first, true);
  }
  std::shared_ptr<ClipboardSnapshot> replaced;
  {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<ClipboardSnapshot>& slot = m_snapshots[snapshot->GetSnapshotId()];
    // The former holder of the id moves to a local outside the block, so its destructor cannot run
    // under the mutex.
    replaced = std::exchange(slot, snapshot);
  }
  // The snapshots let go here, outside the lock, shut their platform parts down.
}

void ClipboardSource::SourceTransmitData(std::uint32_t snapshotId, std::uint32_t format, std::uint32_t index,
                                         const std::shared_ptr<ITransferProtocol>& requester) {
  std::shared_ptr<ClipboardSnapshot> snapshot;
  {
    // The copied pointer keeps the snapshot alive for the request even if AddSnapshot drops it
    // meanwhile.
    std::lock_guard lock(m_mutex);
    if (const auto found = m_snapshots.find(snapshotId); found != m_snapshots.end()) snapshot = found->second;
  }
  if (snapshot) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"ClipboardSource::SourceTransmitData: Snapshot: %1%, Format: %2%, Index: %3%") %
              snapshotId % format % index,
          70);
    }
    snapshot->SnapshotProvideData(format, index, requester);
    return;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"ClipboardSource::SourceTransmitData: snapshot %1% is not available anymore") % snapshotId,
        70);
  }
  if (!requester) return;
  requester->EndTransfer(snapshotId, true);
  requester->RejectTransfer(snapshotId);
}

}  // namespace oxdatatransceiver
