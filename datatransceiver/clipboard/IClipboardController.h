#pragma once
// The one coordinator of clipboard synchronisation in the process, as the
// clipboard's parts see it: the change listener tells it about local
// changes, snapshots hand it their contents, and the clipboard instances
// register with it and pass it what they receive.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {

class ClipboardContent;
class IClipboardOperationHandler;

class IClipboardController {
 public:
  using ClipboardSentSlot = std::function<void()>;

  virtual ~IClipboardController() = default;

  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  // An instance that wants to hear about local changes, and its removal.
  virtual void StartSynchronizeClipboard(std::weak_ptr<IClipboardOperationHandler> handler) = 0;
  virtual void StopSynchronizeClipboard(const oxhelper::ParticipantIdentifier& participant) = 0;
  // The local clipboard changed. Called by the change listener under its
  // lock: it only marks the change for the controller's own thread.
  virtual void NotifyClipboardChanged() = 0;
  // A snapshot's content is ready (none: only the clipboard's text is sent).
  virtual void ClipboardDataAvailable(std::uint32_t snapshotId, std::shared_ptr<ClipboardContent> content,
                                      bool ignore, const oxhelper::ParticipantIdentifier& origin) = 0;
  virtual void AddOwnSnapshotId(std::uint32_t snapshotId) = 0;
  virtual bool IsOwnSnapshotId(std::uint32_t snapshotId) = 0;
  virtual void ReceivedLegacyClipboardText(const std::wstring& text) = 0;
  // Fired after clipboard text was handed to that participant's instance.
  virtual boost::signals2::connection ConnectClipboardSentSignal(const oxhelper::ParticipantIdentifier& participant,
                                                                 ClipboardSentSlot slot) = 0;
};

}  // namespace oxdatatransceiver
