#pragma once
// The sending side of an extended clipboard instance: the snapshots it
// announced, by snapshot id, and the partners' requests for their data.
// The protocol is asked and told after the lock is released: requests come
// through the protocol's own callbacks.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace oxdatatransceiver {

class ClipboardSnapshot;
class ITransferProtocol;

class ClipboardSource {
 public:
  ClipboardSource() = default;
  ClipboardSource(const ClipboardSource&) = delete;
  ClipboardSource& operator=(const ClipboardSource&) = delete;
  ~ClipboardSource();

  // Keeps the snapshot under its id (replacing an earlier one), after
  // ending and dropping every stored snapshot whose transfer the protocol
  // no longer runs.
  void AddSnapshot(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                   const std::shared_ptr<ITransferProtocol>& protocol);
  // A partner asks for a format's data of a snapshot: the snapshot takes the
  // request; for a snapshot no longer held the requester's transfer ends
  // and it gets the no-data message.
  void SourceTransmitData(std::uint32_t snapshotId, std::uint32_t format, std::uint32_t index,
                          const std::shared_ptr<ITransferProtocol>& requester);

 private:
  std::mutex m_mutex;
  std::map<std::uint32_t, std::shared_ptr<ClipboardSnapshot>> m_snapshots;
};

}  // namespace oxdatatransceiver
