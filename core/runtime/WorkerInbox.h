#pragma once
// The inbox of a worker thread: received commands are pushed from the
// channel's threads and taken by the one worker that processes them. One
// mutex guards the queue and the wake-up condition, so a push that appends
// and signals under it never slips between a waiter's check and its wait.
//
// The inbox is fed from outside: it holds at most kCapacity commands. A push
// past that is refused, and the commands dropped so far are counted in one
// log line: an inbox's first drop is always written, later ones are subject
// to the log's flood limit (shared by all inboxes).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class WorkerInbox {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  static constexpr std::size_t kCapacity = 65536;

  WorkerInbox() = default;
  WorkerInbox(const WorkerInbox&) = delete;
  WorkerInbox& operator=(const WorkerInbox&) = delete;
  ~WorkerInbox();

  // Appends the command and wakes the worker. False for an empty command,
  // after Stop, and when the inbox is full (the command is dropped).
  bool Push(CommandPtr command);
  // The oldest command; waits for one. Empty once the inbox is stopped.
  CommandPtr Take();
  // The oldest command, or empty at once when there is none.
  CommandPtr TryTake();
  // Wakes every waiter for good: later pushes are refused, and what is still
  // queued is dropped.
  void Stop();
  bool IsStopped() const;
  std::size_t Size() const;
  // Commands refused because the inbox was full.
  std::uint64_t DroppedCount() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<CommandPtr> m_commands;
  std::uint64_t m_dropped = 0;
  bool m_stopped = false;
};

// What the session's command callback calls: WorkerInbox::Push.
bool PushCommand(WorkerInbox& inbox, WorkerInbox::CommandPtr command);

}  // namespace oxshared
