/*
 * Keeps one announced clipboard state and turns partners' requests for its data into at most one
 * platform call per key. The platform part does the real work: the calls here pass it the current
 * id, and without one they do nothing or return false. A request is recorded under the mutex, then
 * the platform or the refused requester is called after unlocking. SnapshotInit can change the id,
 * so it belongs before the calls that pass the id on.
 */
#include "datatransceiver/clipboard/ClipboardSnapshot.h"

#include <algorithm>
#include <utility>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/clipboard/ClipboardSnapshotImpl.h"
#include "datatransceiver/clipboard/ClipboardSnapshotImpliOS.h"
#include "datatransceiver/clipboard/IClipboardController.h"

namespace oxdatatransceiver {

ClipboardSnapshot::PlatformMaker ClipboardSnapshot::DevicePlatform() {
  return [] { return std::make_shared<ClipboardSnapshotImpliOS>(); };
}

// An empty maker is tested first because calling an empty std::function throws; the platform
// pointer is const, so a snapshot that starts without one stays without.
ClipboardSnapshot::ClipboardSnapshot(std::uint32_t snapshotId, const PlatformMaker& makePlatform)
    : m_platform(makePlatform ? makePlatform() : nullptr), m_snapshotId(snapshotId) {}

ClipboardSnapshot::~ClipboardSnapshot() {
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"ClipboardSnapshot::~ClipboardSnapshot: removing Snapshot: %1%") % GetSnapshotId(), 70);
  }
  SnapshotShutdown();
}

// The separator keeps pairs apart: format 1 with index 23 gives "1;23" and format 12 with index 3
// gives "12;3", which would otherwise both be "123".
std::wstring ClipboardSnapshot::MakeKey(std::uint32_t format, std::uint32_t index) {
  return std::to_wstring(format) + L";" + std::to_wstring(index);
}

std::uint32_t ClipboardSnapshot::GetSnapshotId() const {
  std::lock_guard lock(m_mutex);
  return m_snapshotId;
}

bool ClipboardSnapshot::SnapshotInit(std::uint32_t& snapshotId) {
  if (!m_platform) return false;
  std::uint32_t id = GetSnapshotId();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"ClipboardSnapshot::SnapshotInit: %1%") % id, 70);
  }
  // Init gets a local copy by reference and runs without the mutex; the id it leaves is stored
  // even when it returns false.
  const bool initialised = m_platform->Init(id);
  {
    std::lock_guard lock(m_mutex);
    m_snapshotId = id;
  }
  if (id != snapshotId) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"ClipboardSnapshot::SnapshotInit: OX provided data %1% ===> %2%") % snapshotId % id, 70);
    }
    snapshotId = id;
  }
  return initialised;
}

bool ClipboardSnapshot::GetProvidedOrigin(oxhelper::ParticipantIdentifier& origin) {
  if (!m_platform) return false;
  return m_platform->GetProvidedOrigin(GetSnapshotId(), origin);
}

void ClipboardSnapshot::SnapshotCreate(const std::weak_ptr<IClipboardController>& controller, std::uint32_t value,
                                       bool flagA, bool flagB, const oxhelper::ParticipantIdentifier& origin) {
  if (!m_platform) return;
  const std::uint32_t id = GetSnapshotId();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"ClipboardSnapshot::SnapshotCreate: SnapshotCreate: %1%") % id, 70);
  }
  m_platform->Create(id, controller, value, flagA, flagB, origin);
}

void ClipboardSnapshot::SnapshotProvideData(std::uint32_t format, std::uint32_t index,
                                            const std::shared_ptr<ITransferProtocol>& requester) {
  if (!m_platform || !requester) return;
  std::wstring key = MakeKey(format, index);
  std::uint32_t id = 0;
  bool askPlatform = false;
  bool refused = false;
  std::uint64_t refusedCount = 0;
  {
    std::lock_guard lock(m_mutex);
    // Read directly, since GetSnapshotId would lock this non-recursive mutex a second time.
    id = m_snapshotId;
    // Only a new key can be refused: with 256 keys recorded, a request for one of them still joins
    // its waiters, while a 257th key is turned away.
    if (!m_requestedKeys.contains(key) && m_requestedKeys.size() >= kMaxRequestedKeys) {
      refused = true;
      refusedCount = ++m_refusedRequests;
    } else {
      // A requester that asks again waits once: one transfer per id and protocol.
      std::vector<std::shared_ptr<ITransferProtocol>>& waiting = m_waiting[key];
      if (std::find(waiting.begin(), waiting.end(), requester) == waiting.end()) waiting.push_back(requester);
      // The insertion succeeds only for the first request of a key, so of several threads asking
      // at once exactly one goes on to the platform.
      askPlatform = m_requestedKeys.insert(key).second;
    }
  }
  if (refused) {
    static const int kRefusedLogKey = 0;
    oxhelper::LogRateLimited(300, &kRefusedLogKey,
                             boost::wformat(L"ClipboardSnapshot::SnapshotProvideData: Snapshot: %1% refused Format: "
                                            L"%2% Index: %3% (too many formats asked for; %4% refused)") %
                                 id % format % index % refusedCount);
    requester->EndTransfer(id, true);
    requester->RejectTransfer(id);
    return;
  }
  if (!askPlatform) return;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"ClipboardSnapshot::SnapshotProvideData: Snapshot: %1% Format: %2% "
                                          L"Index: %3%") %
                               id % format % index,
                           70);
  }
  // The platform part gets a weak reference, because a strong one kept there would form a cycle
  // with the snapshot that owns it.
  m_platform->ProvideData(id, format, index, weak_from_this());
}

void ClipboardSnapshot::SnapshotShutdown() {
  if (!m_platform) return;
  const std::uint32_t id = GetSnapshotId();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"ClipboardSnapshot::SnapshotShutdown: Snapshot: %1%") % id, 70);
  }
  m_platform->Shutdown(id);
}

std::vector<std::shared_ptr<ITransferProtocol>> ClipboardSnapshot::GetWaitingRequesters(std::uint32_t format,
                                                                                        std::uint32_t index) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_waiting.find(MakeKey(format, index));
  // The caller gets a copy and can walk it unlocked while others join; find, unlike operator[],
  // adds no entry for an unknown key.
  return found == m_waiting.end() ? std::vector<std::shared_ptr<ITransferProtocol>>() : found->second;
}

}  // namespace oxdatatransceiver
