#pragma once
// One announced state of the local clipboard, kept under its snapshot id
// (which is also the transfer id of its data) so that partners can ask for
// a format's data later. A request names the format and an index; the key
// "format;index" reaches the platform part once, and every requester waits
// under its key.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {

class ClipboardSnapshotImpl;
class IClipboardController;
class ITransferProtocol;

class ClipboardSnapshot : public std::enable_shared_from_this<ClipboardSnapshot> {
 public:
  // Makes the platform part; one that gives null leaves the snapshot without.
  using PlatformMaker = std::function<std::shared_ptr<ClipboardSnapshotImpl>()>;
  // Distinct keys one snapshot takes requests for: a partner that asks for
  // more has its transfer ended with the no-data message.
  static constexpr std::size_t kMaxRequestedKeys = 256;

  // The device's platform part (ClipboardSnapshotImpliOS).
  static PlatformMaker DevicePlatform();

  explicit ClipboardSnapshot(std::uint32_t snapshotId, const PlatformMaker& makePlatform = DevicePlatform());
  ClipboardSnapshot(const ClipboardSnapshot&) = delete;
  ClipboardSnapshot& operator=(const ClipboardSnapshot&) = delete;
  // Logs the removal and shuts the platform part down.
  ~ClipboardSnapshot();

  // The key of a request: format and index in decimal, joined by ";".
  static std::wstring MakeKey(std::uint32_t format, std::uint32_t index);

  std::uint32_t GetSnapshotId() const;
  // Runs the platform's Init; when it replaced the id, `snapshotId` becomes
  // the new one. False without a platform part.
  bool SnapshotInit(std::uint32_t& snapshotId);
  bool GetProvidedOrigin(oxhelper::ParticipantIdentifier& origin);
  void SnapshotCreate(const std::weak_ptr<IClipboardController>& controller, std::uint32_t value, bool flagA,
                      bool flagB, const oxhelper::ParticipantIdentifier& origin);
  // A partner's request for a format's data: the requester waits under the
  // key; a key not requested before goes to the platform part.
  void SnapshotProvideData(std::uint32_t format, std::uint32_t index,
                           const std::shared_ptr<ITransferProtocol>& requester);
  void SnapshotShutdown();

  // Who waits for the format's data (for a platform part that delivers it).
  std::vector<std::shared_ptr<ITransferProtocol>> GetWaitingRequesters(std::uint32_t format,
                                                                       std::uint32_t index) const;

 private:
  const std::shared_ptr<ClipboardSnapshotImpl> m_platform;
  mutable std::mutex m_mutex;
  std::uint32_t m_snapshotId;
  std::set<std::wstring> m_requestedKeys;
  std::map<std::wstring, std::vector<std::shared_ptr<ITransferProtocol>>> m_waiting;
  std::uint64_t m_refusedRequests = 0;
};

}  // namespace oxdatatransceiver
