#pragma once
// A clipboard instance as the clipboard controller sees it: it sends a local
// clipboard state to its participant and takes the contents received from
// it. The queries are the instance's own (its participant, its transfers and
// its options' two flags): a clipboard instance answers them from its base
// instance.
#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {

class ClipboardContent;
class ClipboardSnapshot;

class IClipboardOperationHandler {
 public:
  virtual ~IClipboardOperationHandler() = default;

  virtual void AbortAllTransfers() = 0;
  // Sends the clipboard state: the extended kind the content, the legacy
  // kind the text. True when it was sent (or needed no sending).
  virtual bool SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                                    const std::shared_ptr<ClipboardContent>& content,
                                    const oxhelper::ParticipantIdentifier& origin, const std::wstring& text) = 0;
  virtual void ReceivedClipboardContent(const std::shared_ptr<ClipboardContent>& content) = 0;

  // The null identifier without options.
  virtual oxhelper::ParticipantIdentifier GetParticipantIdentifier() const = 0;
  virtual bool IsTransferActive(std::uint32_t transferId) const = 0;
  // True without options.
  virtual bool GetOptionsFlagOne() const = 0;
  virtual bool GetOptionsFlagTwo() const = 0;
};

}  // namespace oxdatatransceiver
