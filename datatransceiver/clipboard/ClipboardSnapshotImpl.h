#pragma once
// The platform part of a clipboard snapshot: it reads the platform's
// clipboard into a content and fetches a format's data when a partner asks
// for it. The device's part produces no content (ClipboardSnapshotImpliOS).
#include <cstdint>
#include <memory>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {

class ClipboardSnapshot;
class IClipboardController;

class ClipboardSnapshotImpl {
 public:
  virtual ~ClipboardSnapshotImpl();

  // Prepares the snapshot; may replace the id with the one under which this
  // process earlier provided the clipboard's current data.
  virtual bool Init(std::uint32_t& snapshotId) = 0;
  // True when the clipboard's current data was provided by this process on
  // behalf of a remote participant, whose identifier it fills in.
  virtual bool GetProvidedOrigin(std::uint32_t snapshotId, oxhelper::ParticipantIdentifier& origin) = 0;
  // Produces the content and hands it to the controller. This one produces
  // none: it tells the controller at once, without a content, when the
  // controller still exists.
  virtual void Create(std::uint32_t snapshotId, const std::weak_ptr<IClipboardController>& controller,
                      std::uint32_t value, bool flagA, bool flagB, const oxhelper::ParticipantIdentifier& origin);
  // Starts fetching one format's data for the snapshot.
  virtual void ProvideData(std::uint32_t snapshotId, std::uint32_t format, std::uint32_t index,
                           const std::weak_ptr<ClipboardSnapshot>& snapshot) = 0;
  virtual void Shutdown(std::uint32_t snapshotId) = 0;
};

}  // namespace oxdatatransceiver
