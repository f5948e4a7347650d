#pragma once
// The device's clipboard snapshot: it accepts every snapshot as it is, knows
// of no data it provided, produces no content (the base Create) and delivers
// no data, so the device announces its clipboard through its text only.
#include <cstdint>
#include <memory>

#include "datatransceiver/clipboard/ClipboardSnapshotImpl.h"

namespace oxdatatransceiver {

class ClipboardSnapshotImpliOS : public ClipboardSnapshotImpl {
 public:
  bool Init(std::uint32_t& snapshotId) override;
  bool GetProvidedOrigin(std::uint32_t snapshotId, oxhelper::ParticipantIdentifier& origin) override;
  void ProvideData(std::uint32_t snapshotId, std::uint32_t format, std::uint32_t index,
                   const std::weak_ptr<ClipboardSnapshot>& snapshot) override;
  void Shutdown(std::uint32_t snapshotId) override;
};

}  // namespace oxdatatransceiver
