#pragma once
// The serial queue of a screen grab's steps: steps are added in order and
// nothing runs until the queue is started; then the first step is posted to
// the main queue, and each next one only after the one before has finished,
// so the steps run one after another on the main thread in the order added.
// A step stays in the list until it has finished.
//
// A step that cannot be handed to the main queue (the main loop has quit, or
// quits with the step still queued) is a failed submit: "GrabQueueUtility:
// start next opertation failed." is logged, the remaining steps are
// cancelled and the failure handler is told, so that whoever waits for the
// grab is released. Cancelling drops the steps that wait and waits for a step
// that runs (unless asked on the main thread, from inside a step).
//
// The entry list is guarded by the utility's mutex; steps and the failure
// handler run without it.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oxremotesupport {

class GrabQueueUtility : public std::enable_shared_from_this<GrabQueueUtility> {
 public:
  static std::shared_ptr<GrabQueueUtility> Create();
  ~GrabQueueUtility();
  GrabQueueUtility(const GrabQueueUtility&) = delete;
  GrabQueueUtility& operator=(const GrabQueueUtility&) = delete;

  // Told (on the thread that found the failure) after a failed submit.
  void setFailureHandler(std::function<void()> handler);

  void addBlockToQueue(std::function<void()> block);
  void startExecutingAllInvocations();
  void cancelAllInvocations();
  // The steps not finished yet.
  std::size_t pendingCount() const;

 private:
  struct Entry;
  GrabQueueUtility() = default;
  void startNextOperation();
  void Run(const std::shared_ptr<Entry>& entry);
  void Finished(const std::shared_ptr<Entry>& entry);
  void SubmitFailed(const std::shared_ptr<Entry>& entry);

  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  std::vector<std::shared_ptr<Entry>> m_grabQueueEntries;
  std::shared_ptr<Entry> m_submitted;
  std::function<void()> m_failureHandler;
};

}  // namespace oxremotesupport
