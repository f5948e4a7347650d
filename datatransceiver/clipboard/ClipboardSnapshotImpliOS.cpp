/*
 * Platform part that keeps the id, claims no provided data and fetches nothing, leaving the report
 * to the inherited Create.
 */
#include "datatransceiver/clipboard/ClipboardSnapshotImpliOS.h"

namespace oxdatatransceiver {

// The untouched id makes SnapshotInit succeed under the id it passed in.
bool ClipboardSnapshotImpliOS::Init(std::uint32_t& /*snapshotId*/) { return true; }

bool ClipboardSnapshotImpliOS::GetProvidedOrigin(std::uint32_t /*snapshotId*/,
                                                 oxhelper::ParticipantIdentifier& /*origin*/) {
  return false;
}

void ClipboardSnapshotImpliOS::ProvideData(std::uint32_t /*snapshotId*/, std::uint32_t /*format*/,
                                           std::uint32_t /*index*/,
                                           const std::weak_ptr<ClipboardSnapshot>& /*snapshot*/) {}

void ClipboardSnapshotImpliOS::Shutdown(std::uint32_t /*snapshotId*/) {}

}  // namespace oxdatatransceiver
