/*
 * Watches the local clipboard for a group of participants and passes its contents to their
 * handlers. A change notification only sets an event; a worker thread wakes on it, takes a new
 * snapshot under a random id and then pauses before the next read. The finished content comes back
 * through ClipboardDataAvailable and goes to the registered handlers. Participants, snapshots,
 * signals, own ids and the parts made by Init have separate mutexes, and calls to handlers and the
 * listener are made from copies with these released. Init needs the controller to be owned by a
 * shared_ptr, and Shutdown ends the thread that keeps it alive.
 */
#include "datatransceiver/clipboard/ClipboardController.h"

#include <exception>
#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CThread.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/clipboard/ClipboardChangeListener.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "datatransceiver/clipboard/IClipboardOperationHandler.h"
#include "datatransceiver/clipboard/LegacyClipboard.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

namespace oxdatatransceiver {

namespace {

// A message is written when its level is at least the current one: at log level 100, messages of
// 100 and 300 appear and those of 70 do not.
bool ClipboardControllerLogs(int level) { return oxhelper::GetLogLevel() <= level; }

void ClipboardControllerLog(const wchar_t* text, int level) {
  if (ClipboardControllerLogs(level)) oxhelper::LogText(text, level);
}

}  // namespace

ClipboardController::ClipboardController() : ClipboardController(Collaborators()) {}

ClipboardController::ClipboardController(Collaborators collaborators) : m_collaborators(std::move(collaborators)) {}

ClipboardController::~ClipboardController() {
  // Without Shutdown (a controller never shared with its thread) the thread
  // is not running: it holds the controller while it runs.
  std::thread thread;
  {
    std::lock_guard lock(m_partsMutex);
    thread = std::move(m_thread);
  }
  // Destroying a std::thread that is still joinable would terminate the process.
  if (thread.joinable()) thread.detach();
}

// ---- life -------------------------------------------------------------------------------------

void ClipboardController::Init() {
  {
    std::lock_guard lock(m_partsMutex);
    // Shutdown leaves this flag set, so a later Init does nothing and the controller cannot be
    // started again.
    if (m_initialised) return;
    m_initialised = true;
  }
  // The parts are made before the lock is taken, so the makers' code does not run under
  // m_partsMutex.
  std::shared_ptr<LegacyClipboard> legacy = m_collaborators.makeLegacyClipboard
                                                ? m_collaborators.makeLegacyClipboard()
                                                : std::make_shared<LegacyClipboard>();
  std::shared_ptr<ClipboardChangeListener> listener = m_collaborators.makeChangeListener
                                                          ? m_collaborators.makeChangeListener()
                                                          : std::make_shared<ClipboardChangeListener>();
  // Shared, because the thread and the timer callback still use it after Shutdown has taken it out
  // of m_worker.
  auto worker = std::make_shared<Worker>();
  {
    std::lock_guard lock(m_partsMutex);
    m_legacyClipboard = std::move(legacy);
    m_changeListener = std::move(listener);
    m_worker = worker;
    // The thread gets a strong reference, so the controller outlives Run. Starting it under the
    // same lock that stores the worker lets Shutdown find either both or neither.
    m_thread = std::thread(&ClipboardController::Run, shared_from_this(), worker);
  }
  // Instances registered before the listener existed.
  UpdateListenerRegistration();
}

// Takes the snapshots and parts out under their locks and releases them outside. The order
// matters: the worker is marked interrupted first, then woken from its pause and from the event,
// and only then joined. A second call finds no worker or thread and merely sets the event again.
void ClipboardController::Shutdown() {
  std::map<std::uint32_t, std::shared_ptr<ClipboardSnapshot>> snapshots;
  {
    std::lock_guard lock(m_snapshotsMutex);
    snapshots.swap(m_snapshots);
  }
  snapshots.clear();
  std::shared_ptr<Worker> worker;
  std::thread thread;
  std::shared_ptr<LegacyClipboard> legacy;
  std::shared_ptr<ClipboardChangeListener> listener;
  {
    std::lock_guard lock(m_partsMutex);
    worker = std::move(m_worker);
    thread = std::move(m_thread);
    legacy = std::move(m_legacyClipboard);
    listener = std::move(m_changeListener);
  }
  if (worker) {
    {
      std::lock_guard lock(worker->mutex);
      // Set under the mutex although it is atomic: otherwise Pause could test its condition just
      // before the change, begin to wait after the notification and miss it.
      worker->interrupted = true;
    }
    worker->woken.notify_all();
  }
  // After the interruption: the thread woken by it sees it.
  m_changeEvent.Set(kStateShutdown, 1);
  if (thread.joinable()) {
    // A thread cannot join itself, so this case needs the branch below.
    if (thread.get_id() == std::this_thread::get_id()) {
      // The last instance went during a send on this very thread: it ends
      // after the current run, holding the controller until then.
      thread.detach();
    } else {
      thread.join();
    }
  }
  // The listener and the legacy clipboard go here, after the thread.
}

// Works on its own references to the controller and the worker, as Shutdown empties the members
// while this loop may still be running.
void ClipboardController::Run(std::shared_ptr<ClipboardController> self, std::shared_ptr<Worker> worker) {
  oxhelper::LogThreadName(L"ClipboardController");
  while (!worker->interrupted.load()) {
    const std::int32_t state = self->m_changeEvent.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
    // A state other than a change leads back to the loop condition, which ends the thread once the
    // worker is interrupted.
    if (state != kStateChanged || worker->interrupted.load()) continue;
    try {
      self->ClipboardHasChanged();
    } catch (const std::exception& e) {
      oxhelper::LogException(L"CClipboardController::ClipboardHasChanged", e);
    }
    // The pause follows a failed read too, so a burst of changes or repeated errors cannot make
    // the loop read without a gap.
    if (!self->Pause(*worker)) break;
  }
  // The reference goes last: the controller may end here.
  self.reset();
}

// Waits for ChangePause() or an interruption, whichever comes first, and returns false when the
// thread should end.
bool ClipboardController::Pause(Worker& worker) {
  boost::asio::io_context& service = m_collaborators.service ? *m_collaborators.service : oxhelper::GetIOService();
  std::unique_ptr<oxhelper::IDeadlineTimer> timer = oxhelper::MakeDeadlineTimer(service, m_collaborators.timers);
  std::shared_ptr<Worker> shared;
  {
    std::lock_guard lock(m_partsMutex);
    // The member is read to get a shared_ptr for the callback; the reference passed in could not
    // keep the worker alive.
    shared = m_worker;
  }
  // Shutdown took the worker already: no pause.
  if (shared.get() != &worker) return false;
  // On the heap and shared with the callback, which may still run after this function has returned
  // and its locals are gone.
  auto fired = std::make_shared<bool>(false);
  timer->AsyncWait(ChangePause(), [shared, fired](const boost::system::error_code& error) {
    if (error) return;
    {
      std::lock_guard lock(shared->mutex);
      *fired = true;
    }
    shared->woken.notify_all();
  });
  bool interrupted = false;
  {
    std::unique_lock lock(worker.mutex);
    // The condition is tested before waiting, so a timer that fired already is not missed, and a
    // spurious wake-up goes back to waiting.
    worker.woken.wait(lock, [&] { return *fired || worker.interrupted.load(); });
    interrupted = worker.interrupted.load();
  }
  timer.reset();
  return !interrupted;
}

// ---- participants -----------------------------------------------------------------------------

void ClipboardController::StartSynchronizeClipboard(std::weak_ptr<IClipboardOperationHandler> handler) {
  // The handler has to be alive to name its participant; one that is gone, or whose identifier is
  // not valid, is ignored.
  const std::shared_ptr<IClipboardOperationHandler> locked = handler.lock();
  if (!locked) return;
  const oxhelper::ParticipantIdentifier participant = locked->GetParticipantIdentifier();
  if (!participant.IsValid()) return;
  if (ClipboardControllerLogs(70)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CClipboardController::StartSynchronizeClipboard participant=%1%") % participant.ToString(), 70);
  }
  // Receives the replaced entry so that it is released after the lock. A participant has one
  // entry, and registering it again puts the new handler in place of the old.
  std::weak_ptr<IClipboardOperationHandler> earlier;
  {
    std::lock_guard lock(m_participantsMutex);
    std::weak_ptr<IClipboardOperationHandler>& entry = m_participants[participant];
    earlier = std::exchange(entry, std::move(handler));
  }
  UpdateListenerRegistration();
}

void ClipboardController::StopSynchronizeClipboard(const oxhelper::ParticipantIdentifier& participant) {
  if (ClipboardControllerLogs(70)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CClipboardController::StopSynchronizeClipboard participant=%1%") % participant.ToString(), 70);
  }
  {
    std::lock_guard lock(m_participantsMutex);
    // An unknown participant changes nothing, so the registration need not be looked at.
    if (m_participants.erase(participant) == 0) return;
  }
  UpdateListenerRegistration();
}

// Brings the listener in line with the map: registered while there are participants, unregistered
// when there are none. One caller does the work and loops until both agree. Example: if the sole
// participant is removed during the register call, the remover returns at once, and the working
// caller sees the empty map on its next round and unregisters.
void ClipboardController::UpdateListenerRegistration() {
  {
    std::lock_guard lock(m_participantsMutex);
    // Another caller is at it: it reads the map again after its call.
    if (m_updatingRegistration) return;
    m_updatingRegistration = true;
  }
  for (;;) {
    bool wanted = false;
    {
      std::lock_guard lock(m_participantsMutex);
      wanted = !m_participants.empty();
      // The comparison and the clearing of the flag share one lock. A map change made before it is
      // seen here, and one made after it finds the flag cleared and does its own update.
      if (wanted == m_listenerRegistered) {
        m_updatingRegistration = false;
        return;
      }
    }
    // The strong reference keeps the listener alive through the call below, even if Shutdown takes
    // it out of the member meanwhile.
    const std::shared_ptr<ClipboardChangeListener> listener = GetChangeListener();
    if (!listener) {
      // Before Init or after Shutdown: nothing to register with; Init looks again.
      std::lock_guard lock(m_participantsMutex);
      m_listenerRegistered = false;
      m_updatingRegistration = false;
      return;
    }
    {
      if (wanted) {
        ClipboardControllerLog(L"CClipboardController::StartSynchronizeClipboard: Register for clipboard changes", 70);
        listener->RegisterForClipboardChanges(weak_from_this());
      } else {
        ClipboardControllerLog(L"CClipboardController::StopSynchronizeClipboard:Unregister from clipboard changes", 70);
        listener->UnregisterFromClipboardChanges();
      }
    }
    std::lock_guard lock(m_participantsMutex);
    m_listenerRegistered = wanted;
  }
}

bool ClipboardController::IsListenerRegistered() const {
  std::lock_guard lock(m_participantsMutex);
  return m_listenerRegistered;
}

ClipboardController::Handlers ClipboardController::CopyHandlers() const {
  // Callers loop over the copy with the mutex released, so a handler may start or stop
  // synchronization while it is being called.
  std::lock_guard lock(m_participantsMutex);
  return m_participants;
}

std::shared_ptr<LegacyClipboard> ClipboardController::GetLegacyClipboard() const {
  // Null before Init has stored the part and again after Shutdown has taken it, so callers test
  // the result.
  std::lock_guard lock(m_partsMutex);
  return m_legacyClipboard;
}

std::shared_ptr<ClipboardChangeListener> ClipboardController::GetChangeListener() const {
  std::lock_guard lock(m_partsMutex);
  return m_changeListener;
}

// ---- local changes ----------------------------------------------------------------------------

void ClipboardController::NotifyClipboardChanged() { m_changeEvent.Set(kStateChanged, 1); }

void ClipboardController::ClipboardHasChanged() {
  ClipboardControllerLog(L"CClipboardController::ClipboardHasChanged", 70);
  // The first flag is set when at least one living handler has option one; the second stays set
  // only if no living handler lacks option two. Handlers with (yes, yes) and (no, no) give true
  // and false; without living handlers the result is false and true.
  bool flagA = false;
  bool flagB = true;
  for (const auto& [participant, weak] : CopyHandlers()) {
    const std::shared_ptr<IClipboardOperationHandler> handler = weak.lock();
    if (!handler) continue;
    if (handler->GetOptionsFlagOne()) flagA = true;
    if (!handler->GetOptionsFlagTwo()) flagB = false;
  }
  ClipboardReadContent(kReadValue, flagA, flagB);
}

// Takes a new snapshot of the clipboard: draws an id, drops the old snapshots no transfer needs,
// initialises and stores the new one, then starts its content. The content is not returned here
// but arrives through ClipboardDataAvailable.
void ClipboardController::ClipboardReadContent(std::uint32_t value, bool flagA, bool flagB) {
  std::uint32_t snapshotId = 0;
  try {
    oxhelper::OXAutoSeededRandomPool random(false, 32);
    random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&snapshotId), sizeof snapshotId);
  } catch (const std::exception& e) {
    // No id without randomness: nothing is read this time.
    oxhelper::LogException(L"CClipboardController::ClipboardReadContent: no snapshot id", e);
    return;
  }
  ClipboardControllerLog(L"CClipboardController::ClipboardReadContent: CleanupUnusedSnapshots", 70);
  // Has to run before the new snapshot is stored: no transfer uses that one yet, so it would be
  // removed at once.
  CleanupUnusedSnapshots();
  auto snapshot = std::make_shared<ClipboardSnapshot>(snapshotId, m_collaborators.snapshotPlatform
                                                                      ? m_collaborators.snapshotPlatform
                                                                      : ClipboardSnapshot::DevicePlatform());
  // Tested before the snapshot is stored, so one that failed does not enter the map.
  if (!snapshot->SnapshotInit(snapshotId)) {
    ClipboardControllerLog(L"CClipboardController::ClipboardReadContent: Failed to init snapshot", 300);
    return;
  }
  std::shared_ptr<ClipboardSnapshot> replaced;
  {
    std::lock_guard lock(m_snapshotsMutex);
    std::shared_ptr<ClipboardSnapshot>& entry = m_snapshots[snapshotId];
    // A random id can repeat one still in the map. The snapshot it displaces is then released
    // after the lock.
    replaced = std::exchange(entry, snapshot);
  }
  replaced.reset();
  // Recorded before SnapshotCreate is given the controller, so IsOwnSnapshotId already knows the
  // id when the content comes back.
  AddOwnSnapshotId(snapshotId);
  oxhelper::ParticipantIdentifier origin;
  const bool provided = snapshot->GetProvidedOrigin(origin);
  // With a provided origin at least two participants are needed. When the read stops here, the
  // snapshot stays in the map until a later cleanup finds it unused.
  if (provided) {
    std::size_t participants = 0;
    {
      std::lock_guard lock(m_participantsMutex);
      participants = m_participants.size();
    }
    // Nobody but the participant it came from could take it.
    if (participants < 2) return;
  }
  // Content that came from a participant is requested with value 0 and carries that origin;
  // otherwise the origin keeps its default value.
  snapshot->SnapshotCreate(weak_from_this(), provided ? 0 : value, flagA, flagB, origin);
}

// Removes the snapshots for which no living handler reports an active transfer, in three steps:
// copy the ids, ask the handlers, then erase under the lock. With no handlers left, the snapshots
// listed are all unused.
void ClipboardController::CleanupUnusedSnapshots() {
  const Handlers handlers = CopyHandlers();
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(m_snapshotsMutex);
    for (const auto& [id, snapshot] : m_snapshots) ids.push_back(id);
  }
  // The handlers are asked unlocked (they take their protocol's lock).
  std::vector<std::uint32_t> unused;
  for (const std::uint32_t id : ids) {
    bool used = false;
    for (const auto& [participant, weak] : handlers) {
      const std::shared_ptr<IClipboardOperationHandler> handler = weak.lock();
      if (handler && handler->IsTransferActive(id)) {
        used = true;
        break;
      }
    }
    if (!used) unused.push_back(id);
  }
  std::vector<std::shared_ptr<ClipboardSnapshot>> removed;
  {
    std::lock_guard lock(m_snapshotsMutex);
    for (const std::uint32_t id : unused) {
      const auto found = m_snapshots.find(id);
      // The map was unlocked while the handlers were asked, so Shutdown may have emptied it since.
      if (found == m_snapshots.end()) continue;
      // Moved out and not just erased, so that a last reference is dropped after the lock is
      // released.
      removed.push_back(std::move(found->second));
      m_snapshots.erase(found);
    }
  }
  // Their platform parts shut down here, unlocked.
}

std::set<std::uint32_t> ClipboardController::GetSnapshotIds() const {
  std::set<std::uint32_t> ids;
  std::lock_guard lock(m_snapshotsMutex);
  for (const auto& [id, snapshot] : m_snapshots) ids.insert(id);
  return ids;
}

void ClipboardController::ClipboardDataAvailable(std::uint32_t snapshotId, std::shared_ptr<ClipboardContent> content,
                                                 bool ignore, const oxhelper::ParticipantIdentifier& origin) {
  // An ignored snapshot sends nothing, not even the legacy text.
  if (ignore) {
    if (ClipboardControllerLogs(70)) {
      oxhelper::LogFormatted(boost::wformat(L"CClipboardController::ClipboardDataAvailable: ID: %1% ignored") % snapshotId,
                             70);
    }
    return;
  }
  // Null once Shutdown has taken it; the text then counts as empty.
  const std::shared_ptr<LegacyClipboard> legacy = GetLegacyClipboard();
  const std::wstring legacyText = legacy ? legacy->GetText() : std::wstring();
  std::shared_ptr<ClipboardSnapshot> snapshot;
  {
    std::lock_guard lock(m_snapshotsMutex);
    const auto found = m_snapshots.find(snapshotId);
    // The snapshot may have been removed since its read began; the handlers then receive a null
    // one.
    if (found != m_snapshots.end()) snapshot = found->second;
  }
  if (content) {
    // A newer change is pending: its read sends.
    if (m_changeEvent.GetState() == kStateChanged) return;
    bool anyData = false;
    for (const std::shared_ptr<ClipboardContentRow>& row : content->GetRows()) {
      // The announced size decides, not the data held: a row of 500 bytes sent without its data
      // still counts, while a content whose rows all have size 0 is not sent.
      if (row && row->GetSize() != 0) anyData = true;
    }
    if (!anyData) {
      if (ClipboardControllerLogs(70)) {
        oxhelper::LogFormatted(
            boost::wformat(L"CClipboardController::ClipboardDataAvailable: ID: %1% resets clipboard (empty content)") %
                snapshotId,
            70);
      }
      return;
    }
    if (ClipboardControllerLogs(70)) {
      oxhelper::LogFormatted(boost::wformat(L"CClipboardController::ClipboardDataAvailable: ID: %1%") % snapshotId, 70);
    }
    SendClipboardContent(snapshot, content, origin, legacyText);
    return;
  }
  // Without a content there is still the legacy text to send; with neither, the handlers are not
  // called.
  if (!legacyText.empty()) SendClipboardContent(snapshot, content, origin, legacyText);
}

void ClipboardController::SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                                               const std::shared_ptr<ClipboardContent>& content,
                                               const oxhelper::ParticipantIdentifier& origin,
                                               const std::wstring& legacyText) {
  // This block only logs; a null content is still passed on below for the sake of the legacy text.
  if (content) {
    if (ClipboardControllerLogs(100)) {
      oxhelper::LogFormatted(
          boost::wformat(L"CClipboardController::SendClipboardContent: (%1% data formats)") % content->GetRowCount(), 100);
    }
    if (ClipboardControllerLogs(70)) {
      std::size_t index = 0;
      for (const std::shared_ptr<ClipboardContentRow>& row : content->GetRows()) {
        if (row) {
          oxhelper::LogFormatted(
              boost::wformat(L"CClipboardController::SendClipboardContent: [%1%] Format %2% Size: %3% Bytes, "
                             L"included: %4%") %
                  index % row->GetFormatName() % row->GetSize() % (row->HasData() ? L"yes" : L"no"),
              70);
        }
        ++index;
      }
    }
  }
  const Handlers handlers = CopyHandlers();
  std::map<oxhelper::ParticipantIdentifier, std::shared_ptr<SentSignal>> signals;
  {
    std::lock_guard lock(m_signalsMutex);
    // Copies the pointers, so the signals stay alive and their slots run without m_signalsMutex; a
    // slot may therefore connect another one.
    signals = m_sentSignals;
  }
  if (ClipboardControllerLogs(70)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CClipboardController::SendClipboardContent: Sending to %1% recipients") % handlers.size(), 70);
  }
  for (const auto& [participant, weak] : handlers) {
    const std::shared_ptr<IClipboardOperationHandler> handler = weak.lock();
    if (!handler) continue;
    handler->SendClipboardContent(snapshot, content, origin, legacyText);
    // The sent signal belongs to the legacy text: a content sent without such text does not raise
    // it.
    if (legacyText.empty()) continue;
    // Looked up by the identifier the handler reports now, not by the key it was registered under.
    const auto found = signals.find(handler->GetParticipantIdentifier());
    if (found != signals.end() && found->second) (*found->second)();
  }
}

// ---- own ids, received text, signals ----------------------------------------------------------

void ClipboardController::AddOwnSnapshotId(std::uint32_t snapshotId) {
  std::lock_guard lock(m_ownIdsMutex);
  // The set answers lookups and the queue keeps the order of arrival. A repeated id is not queued
  // again, so both hold the same ids and the repeat does not extend its stay.
  if (!m_ownIds.insert(snapshotId).second) return;
  m_ownIdOrder.push_back(snapshotId);
  // The id added beyond the limit pushes out the oldest one, so the memory for ids stays bounded
  // however long the controller runs.
  if (m_ownIdOrder.size() > kMaxOwnSnapshotIds) {
    m_ownIds.erase(m_ownIdOrder.front());
    m_ownIdOrder.pop_front();
  }
}

bool ClipboardController::IsOwnSnapshotId(std::uint32_t snapshotId) {
  std::lock_guard lock(m_ownIdsMutex);
  // An id that was pushed out by newer ones is no longer recognised as own.
  return m_ownIds.count(snapshotId) != 0;
}

void ClipboardController::ReceivedLegacyClipboardText(const std::wstring& text) {
  const std::shared_ptr<LegacyClipboard> legacy = GetLegacyClipboard();
  if (!legacy) return;
  // Text equal to the last known one is dropped, so a repeated message does not write the
  // clipboard again.
  if (text == legacy->GetLastText()) return;
  ClipboardControllerLog(L"CClipboardController::ReceivedLegacyClipboardText: received legacy clipboard text", 70);
  legacy->SetText(text);
}

boost::signals2::connection ClipboardController::ConnectClipboardSentSignal(
    const oxhelper::ParticipantIdentifier& participant, ClipboardSentSlot slot) {
  std::shared_ptr<SentSignal> signal;
  {
    std::lock_guard lock(m_signalsMutex);
    std::shared_ptr<SentSignal>& entry = m_sentSignals[participant];
    // The signal is made on the first connection, which may come before the participant has a
    // handler; later slots join the same signal.
    if (!entry) entry = std::make_shared<SentSignal>();
    signal = entry;
  }
  // Connected outside the lock through the local reference. Slots added at the back run in the
  // order they were connected.
  return signal->connect(std::move(slot), boost::signals2::at_back);
}

}  // namespace oxdatatransceiver
