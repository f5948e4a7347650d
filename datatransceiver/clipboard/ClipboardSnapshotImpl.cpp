/*
 * Supplies the Create used by platform parts that read no content, reporting the snapshot to the
 * controller with a null content.
 */
#include "datatransceiver/clipboard/ClipboardSnapshotImpl.h"

#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/IClipboardController.h"

namespace oxdatatransceiver {

ClipboardSnapshotImpl::~ClipboardSnapshotImpl() = default;

void ClipboardSnapshotImpl::Create(std::uint32_t snapshotId, const std::weak_ptr<IClipboardController>& controller,
                                   std::uint32_t /*value*/, bool /*flagA*/, bool /*flagB*/,
                                   const oxhelper::ParticipantIdentifier& origin) {
  // Locking keeps the controller alive during the call; if it is already gone, nothing is
  // reported.
  if (const std::shared_ptr<IClipboardController> target = controller.lock()) {
    target->ClipboardDataAvailable(snapshotId, nullptr, false, origin);
  }
}

}  // namespace oxdatatransceiver
