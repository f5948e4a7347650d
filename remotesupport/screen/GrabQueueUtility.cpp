/*
 * Runs queued steps one at a time on the main queue. startNextOperation posts the first entry, Run
 * executes it, and Finished removes it and starts the next, until the list is empty. m_submitted
 * marks the entry now posted or running and keeps a second chain from starting. A posted step that
 * is destroyed unrun reaches SubmitFailed through its DropGuard, which cancels the rest and calls
 * the failure handler.
 */
#include "remotesupport/screen/GrabQueueUtility.h"

#include <algorithm>
#include <utility>

#include "core/runtime/Logging.h"
#include "platform/MainQueue.h"

namespace oxremotesupport {

// The state of one step, changed under the utility's mutex once queued. A posted entry can outlive
// its place in the list, so cancelled is what tells Run to skip it.
struct GrabQueueUtility::Entry {
  std::function<void()> block;
  bool cancelled = false;
  bool executing = false;
};

namespace {

// Goes with the posted step: when the main queue drops the step without
// running it, the submit failed.
class DropGuard {
 public:
  explicit DropGuard(std::function<void()> onDropped) : m_onDropped(std::move(onDropped)) {}
  ~DropGuard() {
    if (!m_ran && m_onDropped) m_onDropped();
  }
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  void Ran() { m_ran = true; }

 private:
  std::function<void()> m_onDropped;
  bool m_ran = false;
};

}  // namespace

std::shared_ptr<GrabQueueUtility> GrabQueueUtility::Create() {
  return std::shared_ptr<GrabQueueUtility>(new GrabQueueUtility());
}

GrabQueueUtility::~GrabQueueUtility() {
  // Declared before the lock, so the blocks are destroyed after the mutex is released.
  std::vector<std::shared_ptr<Entry>> dropped;
  std::lock_guard lock(m_mutex);
  for (const auto& entry : m_grabQueueEntries) entry->cancelled = true;
  dropped.swap(m_grabQueueEntries);
}

void GrabQueueUtility::setFailureHandler(std::function<void()> handler) {
  std::lock_guard lock(m_mutex);
  m_failureHandler = std::move(handler);
}

// Adding does not start anything. A block added while a step runs is picked up when that step
// finishes, but one added after the list ran empty waits for another start.
void GrabQueueUtility::addBlockToQueue(std::function<void()> block) {
  auto entry = std::make_shared<Entry>();
  entry->block = std::move(block);
  std::lock_guard lock(m_mutex);
  m_grabQueueEntries.push_back(std::move(entry));
}

void GrabQueueUtility::startExecutingAllInvocations() { startNextOperation(); }

std::size_t GrabQueueUtility::pendingCount() const {
  std::lock_guard lock(m_mutex);
  return m_grabQueueEntries.size();
}

void GrabQueueUtility::startNextOperation() {
  std::shared_ptr<Entry> next;
  {
    std::lock_guard lock(m_mutex);
    // One step at a time; an empty list is the end of the queue.
    if (m_submitted || m_grabQueueEntries.empty()) return;
    // The entry is left at the front until Finished erases it, so pendingCount includes the
    // running step.
    next = m_grabQueueEntries.front();
    m_submitted = next;
  }
  std::weak_ptr<GrabQueueUtility> weakSelf = weak_from_this();
  // The guard can report within this very function, when the main loop has quit. SubmitFailed
  // takes the mutex, so the locked block above has to end first.
  auto guard = std::make_shared<DropGuard>([weakSelf, next] {
    if (const auto self = weakSelf.lock()) self->SubmitFailed(next);
  });
  if (oxplatform::MainLoopHasQuit()) return;  // the guard reports the failure as it goes
  oxplatform::PostToMainQueue([weakSelf, next, guard] {
    guard->Ran();
    if (const auto self = weakSelf.lock()) self->Run(next);
  });
}

void GrabQueueUtility::Run(const std::shared_ptr<Entry>& entry) {
  std::function<void()> block;
  {
    std::lock_guard lock(m_mutex);
    if (!entry->cancelled) {
      entry->executing = true;
      // The block is moved out so that it runs without the mutex and may itself add steps or
      // cancel.
      block = std::move(entry->block);
    }
  }
  if (block) block();
  // Releases the step's captures before the next step is posted and before a waiting cancel is
  // woken.
  block = nullptr;
  Finished(entry);
}

void GrabQueueUtility::Finished(const std::shared_ptr<Entry>& entry) {
  {
    std::lock_guard lock(m_mutex);
    entry->executing = false;
    std::erase(m_grabQueueEntries, entry);
    m_idle.notify_all();
    // After a cancel m_submitted no longer names this entry. Going on regardless could post a
    // second step beside one started since.
    if (m_submitted != entry) return;
    m_submitted = nullptr;
  }
  startNextOperation();
}

void GrabQueueUtility::SubmitFailed(const std::shared_ptr<Entry>& entry) {
  std::function<void()> handler;
  {
    std::lock_guard lock(m_mutex);
    // A step already cancelled is not a failure to report, so the handler is not called for it.
    if (m_submitted != entry) return;
    handler = m_failureHandler;
  }
  OXLogging::sharedInstance()->logErrorWithFormat("GrabQueueUtility: start next opertation failed.");
  // Cancelling comes before the handler, so the steps that were queued are already gone when it
  // runs.
  cancelAllInvocations();
  if (handler) handler();
}

void GrabQueueUtility::cancelAllInvocations() {
  std::vector<std::shared_ptr<Entry>> dropped;
  std::unique_lock lock(m_mutex);
  for (const auto& entry : m_grabQueueEntries) entry->cancelled = true;
  // A step that runs now finishes first; from inside a step (the main
  // thread) there is nothing to wait for but the caller itself.
  if (!oxplatform::IsMainThread()) {
    m_idle.wait(lock, [this] {
      return std::none_of(m_grabQueueEntries.begin(), m_grabQueueEntries.end(),
                          [](const auto& entry) { return entry->executing; });
    });
  }
  dropped.swap(m_grabQueueEntries);
  // Cleared so that the queue can be filled and started again. The cancelled entry may still be
  // posted, but Run finds it cancelled and does nothing.
  m_submitted = nullptr;
  lock.unlock();
}

}  // namespace oxremotesupport
