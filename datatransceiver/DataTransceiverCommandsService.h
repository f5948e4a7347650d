#pragma once
// A named worker thread with a task queue: every command of a session's data
// transceivers runs on one of these, one at a time, in arrival order. An
// interruption event tells the operation running that a later command (an
// abort) wants it to stop.
//
// A partner that ignores its window, or sends requests while the worker is
// busy, must not fill memory: every task that carries a partner's command
// (its data or not) counts against a cap per service, kMaxDataTasks tasks and
// kMaxDataBytes bytes of commands. One past the cap is dropped; the first
// drop of a burst queues, beyond the cap, one task that logs
// "DataTransceiverCommandsService %1%: queue full, %2% commands dropped" (300)
// and then runs the overflow task given with the first drop of each sender in
// the burst (the manager's aborts those senders' transfers). Only the
// service's own tasks (Post) queue without a count.
//
// A wait that the interruption event cannot end (another event's) listens
// for the interruption instead (ListenForInterruption).
//
// Threads: any. One mutex guards the queue, the counts and the listeners,
// and no task or listener runs under it. The worker holds the queue's state itself, so a service may be
// released, and even stopped, from its own worker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {
class CEvent;
}

namespace oxdatatransceiver {

class DataTransceiverCommandsService {
 public:
  using Task = std::function<void()>;

  // Whose data a capped task carries: the transceiver type and the participant.
  struct DataSender {
    std::int32_t transceiverType = 0;
    oxhelper::ParticipantIdentifier participant;
    bool operator<(const DataSender& other) const {
      if (transceiverType != other.transceiverType) return transceiverType < other.transceiverType;
      return participant < other.participant;
    }
  };

  static constexpr std::size_t kMaxDataTasks = 4096;
  static constexpr std::uint64_t kMaxDataBytes = 256ull * 1024 * 1024;
  // The interruption event's states: 1 interrupted (InterruptOperations and
  // Stop), 4 the service is gone.
  static constexpr std::int32_t kInterrupted = 1;
  static constexpr std::int32_t kDestroyed = 4;

  explicit DataTransceiverCommandsService(std::wstring name);
  DataTransceiverCommandsService(const DataTransceiverCommandsService&) = delete;
  DataTransceiverCommandsService& operator=(const DataTransceiverCommandsService&) = delete;
  // Sets the interruption event to 4 for all waiters; a worker not stopped
  // yet is stopped first (as Stop).
  ~DataTransceiverCommandsService();

  const std::wstring& GetName() const { return m_name; }
  // Starts the worker, which logs "Thread: <name>" and runs the queue until
  // Stop. A second call does nothing.
  void Start();
  // Queues the task; nothing before Start or after Stop.
  void Post(Task task);
  // Queues a task that carries a partner's command of `bytes`; false, and
  // nothing queued, when that would pass the cap: the drop is counted and,
  // the first time the sender drops in a burst, `overflow` is kept to run on
  // the worker once the burst's queued tasks have run.
  bool PostData(Task task, std::uint64_t bytes, const DataSender& sender, Task overflow);
  // As PostData for a command that interrupts what runs (an abort): when it
  // fits, the interruption comes first (InterruptOperations); when it does
  // not, nothing is interrupted.
  bool PostDataInterrupting(Task task, std::uint64_t bytes, const DataSender& sender, Task overflow);
  // Sets the interruption event to 1 for all waiters and queues a task that
  // resets it: what is queued before sees the interruption, what is queued
  // after does not.
  void InterruptOperations();
  std::shared_ptr<oxhelper::CEvent> GetInterruptEvent() const { return m_interrupt; }
  // Runs `listener` on the interrupting thread, after the event is set, at
  // every InterruptOperations and at Stop, until the returned registration
  // goes.
  std::shared_ptr<void> ListenForInterruption(Task listener);
  // Lets the worker run out the queue and end. Called on the worker itself
  // it returns at once (the worker is detached); otherwise it sets the
  // interruption event to 1 and waits for the worker's end.
  void Stop();
  // True on this service's worker thread.
  bool IsCurrentThread() const;
  // The data tasks and their bytes queued now.
  std::size_t GetQueuedDataTasks() const;
  std::uint64_t GetQueuedDataBytes() const;
  // How many workers of all services run in the process now.
  static int GetRunningWorkerCount();

 private:
  struct Queue;

  const std::wstring m_name;
  const std::shared_ptr<oxhelper::CEvent> m_interrupt;
  const std::shared_ptr<Queue> m_queue;
};

}  // namespace oxdatatransceiver
