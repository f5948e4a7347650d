#pragma once
// The one coordinator of clipboard synchronisation in the process. It keeps
// the clipboard instances that want to hear about local changes (one per
// participant), watches the local clipboard through the change listener
// while at least one is registered, reads the clipboard on its own thread
// ("ClipboardController") after each change and asks every instance to send
// it; it applies received text to the clipboard and remembers the snapshot
// ids it made, so that a content coming back with one of them is known as
// its own.
//
// The change loop: a change wakes the thread (an auto-reset event); it reads
// and sends, then pauses one second on the timer seam, so that every change
// within the pause collapses into one further read. Shutdown ends a wait or
// a pause at once.
//
// Threads: any. The participants, the snapshots, the own ids, the sent
// signals and the parts (legacy clipboard, change listener) have one mutex
// each, and nothing is called under any of them: handlers, the change
// listener, snapshots and signals are called on copies after unlocking. The
// change listener is registered while the participants map is not empty:
// after each change of the map the caller compares the map with the
// registration and registers or unregisters outside the lock, again until
// the two agree; one caller at a time does this, the others leave it to him.
//
// Shutdown on the controller's own thread (the last instance released during
// a send) does not join it: it asks the thread to stop and detaches it; the
// thread holds its own reference to the controller while it runs and ends
// after the current run.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/signal.hpp>

#include "core/runtime/CEvent.h"
#include "core/runtime/DeadlineTimer.h"
#include "datatransceiver/clipboard/ClipboardSnapshot.h"
#include "datatransceiver/clipboard/IClipboardController.h"

namespace oxdatatransceiver {

class ClipboardChangeListener;
class IClipboardOperationHandler;
class LegacyClipboard;

class ClipboardController : public IClipboardController, public std::enable_shared_from_this<ClipboardController> {
 public:
  // Change-event states.
  static constexpr std::int32_t kStateChanged = 1;
  static constexpr std::int32_t kStateShutdown = 4;
  // The value a read passes to the snapshot's content creation.
  static constexpr std::uint32_t kReadValue = 256;
  // The own snapshot ids kept: the oldest is forgotten past it (one a second
  // at most: a partner's texts each make the clipboard change).
  static constexpr std::size_t kMaxOwnSnapshotIds = 65536;
  static boost::posix_time::time_duration ChangePause() { return boost::posix_time::seconds(1); }

  // What the controller makes and uses; each left empty is the device's own.
  struct Collaborators {
    std::function<std::shared_ptr<LegacyClipboard>()> makeLegacyClipboard;
    std::function<std::shared_ptr<ClipboardChangeListener>()> makeChangeListener;
    ClipboardSnapshot::PlatformMaker snapshotPlatform;
    // The service the pause's timer runs on (the shared one when none) and its timers.
    boost::asio::io_context* service = nullptr;
    oxhelper::DeadlineTimerFactory timers;
  };

  ClipboardController();
  explicit ClipboardController(Collaborators collaborators);
  ClipboardController(const ClipboardController&) = delete;
  ClipboardController& operator=(const ClipboardController&) = delete;
  ~ClipboardController() override;

  // Makes the legacy clipboard and the change listener and starts the thread; once.
  void Init() override;
  void Shutdown() override;
  // A handler whose participant is the null identifier is not kept; a second
  // one for a participant replaces the first.
  void StartSynchronizeClipboard(std::weak_ptr<IClipboardOperationHandler> handler) override;
  void StopSynchronizeClipboard(const oxhelper::ParticipantIdentifier& participant) override;
  void NotifyClipboardChanged() override;
  void ClipboardDataAvailable(std::uint32_t snapshotId, std::shared_ptr<ClipboardContent> content, bool ignore,
                              const oxhelper::ParticipantIdentifier& origin) override;
  void AddOwnSnapshotId(std::uint32_t snapshotId) override;
  bool IsOwnSnapshotId(std::uint32_t snapshotId) override;
  void ReceivedLegacyClipboardText(const std::wstring& text) override;
  boost::signals2::connection ConnectClipboardSentSignal(const oxhelper::ParticipantIdentifier& participant,
                                                         ClipboardSentSlot slot) override;

  // What the thread runs on a change: the clipboard is read and sent.
  void ClipboardHasChanged();
  // The snapshot ids held now, in order.
  std::set<std::uint32_t> GetSnapshotIds() const;
  // Whether the change listener is registered now.
  bool IsListenerRegistered() const;

 private:
  using Handlers = std::map<oxhelper::ParticipantIdentifier, std::weak_ptr<IClipboardOperationHandler>>;
  using SentSignal = boost::signals2::signal<void()>;
  // What the thread and Shutdown share: the thread reads it after the
  // controller may be gone from every other owner.
  struct Worker {
    std::atomic<bool> interrupted{false};
    std::mutex mutex;
    std::condition_variable woken;
  };

  static void Run(std::shared_ptr<ClipboardController> self, std::shared_ptr<Worker> worker);
  // Waits the pause on the timer seam; false when interrupted.
  bool Pause(Worker& worker);
  void ClipboardReadContent(std::uint32_t value, bool flagA, bool flagB);
  void CleanupUnusedSnapshots();
  void SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                            const std::shared_ptr<ClipboardContent>& content,
                            const oxhelper::ParticipantIdentifier& origin, const std::wstring& legacyText);
  // Registers or unregisters the change listener until it agrees with the map.
  void UpdateListenerRegistration();
  Handlers CopyHandlers() const;
  std::shared_ptr<LegacyClipboard> GetLegacyClipboard() const;
  std::shared_ptr<ClipboardChangeListener> GetChangeListener() const;

  const Collaborators m_collaborators;
  oxhelper::CEvent m_changeEvent{true};

  mutable std::mutex m_partsMutex;
  std::shared_ptr<LegacyClipboard> m_legacyClipboard;          // under m_partsMutex
  std::shared_ptr<ClipboardChangeListener> m_changeListener;   // under m_partsMutex
  std::shared_ptr<Worker> m_worker;                            // under m_partsMutex
  std::thread m_thread;                                        // under m_partsMutex
  bool m_initialised = false;                                  // under m_partsMutex

  mutable std::mutex m_participantsMutex;
  Handlers m_participants;               // under m_participantsMutex
  bool m_listenerRegistered = false;     // under m_participantsMutex
  bool m_updatingRegistration = false;   // under m_participantsMutex

  mutable std::mutex m_snapshotsMutex;
  std::map<std::uint32_t, std::shared_ptr<ClipboardSnapshot>> m_snapshots;  // under m_snapshotsMutex

  mutable std::mutex m_ownIdsMutex;
  std::set<std::uint32_t> m_ownIds;       // under m_ownIdsMutex
  std::deque<std::uint32_t> m_ownIdOrder;  // under m_ownIdsMutex, oldest first

  mutable std::mutex m_signalsMutex;
  std::map<oxhelper::ParticipantIdentifier, std::shared_ptr<SentSignal>> m_sentSignals;  // under m_signalsMutex
};

}  // namespace oxdatatransceiver
