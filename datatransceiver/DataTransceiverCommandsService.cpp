/*
 * Runs queued tasks in order on one worker thread and bounds how much partner data may wait for
 * it. Post and PostData append under the queue's mutex, Run takes one entry at a time and calls it
 * unlocked, and EndBurst reports drops as a task of that same queue. The worker's closure owns the
 * queue's state together with the service. A service that was stopped does not start again.
 */
#include "datatransceiver/DataTransceiverCommandsService.h"

#include <boost/format.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/CEvent.h"
#include "core/runtime/CThread.h"
#include "core/runtime/Logging.h"

namespace oxdatatransceiver {

namespace {

std::atomic<int> g_runningWorkers{0};

}  // namespace

// Shared by the service and its worker, which may outlive the service when
// it was stopped from inside a task.
struct DataTransceiverCommandsService::Queue {
  struct Entry {
    Task task;
    // A data task's bytes; none for the others.
    std::uint64_t dataBytes = 0;
    bool data = false;
  };

  std::mutex mutex;
  std::condition_variable wake;
  // Every field below is guarded by mutex.
  std::deque<Entry> tasks;
  bool started = false;
  bool stopping = false;
  // Stop moves this handle out, so workerId keeps the identity for IsCurrentThread.
  std::thread worker;
  std::thread::id workerId;
  std::size_t dataTasks = 0;
  std::uint64_t dataBytes = 0;
  // The burst of drops in progress: its count and each sender's overflow task.
  std::size_t dropped = 0;
  std::map<DataSender, Task> overflows;
  std::map<std::uint64_t, Task> listeners;
  std::uint64_t nextListener = 0;

  // The listeners' copies, to run after the lock.
  std::vector<Task> Listeners() {
    // A registration released after the copy was made does not stop that copy from running once
    // more.
    std::vector<Task> copies;
    std::lock_guard lock(mutex);
    for (const auto& [id, listener] : listeners) copies.push_back(listener);
    return copies;
  }

  void Run(const std::wstring& name);
  void EndBurst(const std::wstring& name);
};

void DataTransceiverCommandsService::Queue::Run(const std::wstring& name) {
  oxhelper::LogThreadName(name);
  for (;;) {
    Entry next;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return !tasks.empty() || stopping; });
      // An empty queue here means stopping is set; while tasks remain they are still run, so Stop
      // drains the queue before the worker ends.
      if (tasks.empty()) break;
      next = std::move(tasks.front());
      tasks.pop_front();
      // The room is given back when the task is taken, so the one running no longer counts against
      // the cap.
      if (next.data) {
        --dataTasks;
        dataBytes -= next.dataBytes;
      }
    }
    try {
      next.task();
    } catch (const std::exception& error) {
      oxhelper::LogException(L"DataTransceiverCommandsService " + name, error);
    }
  }
}

void DataTransceiverCommandsService::Queue::EndBurst(const std::wstring& name) {
  std::size_t count = 0;
  std::map<DataSender, Task> toRun;
  {
    std::lock_guard lock(mutex);
    // Count and overflow tasks leave in one step, so a drop from here on finds dropped at 0 and
    // starts a new burst with its own EndBurst.
    count = std::exchange(dropped, 0);
    toRun.swap(overflows);
  }
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverCommandsService %1%: queue full, %2% commands dropped") %
                               name % count,
                           300);
  }
  for (auto& [sender, overflow] : toRun) {
    if (overflow) overflow();
  }
}

DataTransceiverCommandsService::DataTransceiverCommandsService(std::wstring name)
    : m_name(std::move(name)), m_interrupt(std::make_shared<oxhelper::CEvent>()), m_queue(std::make_shared<Queue>()) {}

DataTransceiverCommandsService::~DataTransceiverCommandsService() {
  Stop();
  m_interrupt->Set(kDestroyed, 1);
}

void DataTransceiverCommandsService::Start() {
  std::lock_guard lock(m_queue->mutex);
  if (m_queue->started) return;
  // The worker cannot end before it has taken this lock: it is counted first.
  m_queue->worker = std::thread([queue = m_queue, name = m_name] {
    queue->Run(name);
    --g_runningWorkers;
  });
  ++g_runningWorkers;
  m_queue->started = true;
  m_queue->workerId = m_queue->worker.get_id();
}

void DataTransceiverCommandsService::Post(Task task) {
  {
    std::lock_guard lock(m_queue->mutex);
    if (!m_queue->started || m_queue->stopping) return;
    m_queue->tasks.push_back({std::move(task), 0, false});
  }
  m_queue->wake.notify_one();
}

bool DataTransceiverCommandsService::PostData(Task task, std::uint64_t bytes, const DataSender& sender, Task overflow) {
  bool queued = false;
  {
    std::lock_guard lock(m_queue->mutex);
    Queue& queue = *m_queue;
    if (!queue.started || queue.stopping) return false;
    // Subtracting cannot wrap, as dataBytes stays at or below the cap, whereas a sum with a huge
    // bytes could. With 255 MiB queued, a command of 1 MiB fits and one a byte larger is dropped.
    if (queue.dataTasks < kMaxDataTasks && bytes <= kMaxDataBytes - queue.dataBytes) {
      ++queue.dataTasks;
      queue.dataBytes += bytes;
      queue.tasks.push_back({std::move(task), bytes, true});
      queued = true;
    } else {
      // A count above 0 means an EndBurst is already queued and will cover this drop too.
      const bool firstDrop = queue.dropped == 0;
      ++queue.dropped;
      if (overflow && queue.overflows.count(sender) == 0) queue.overflows.emplace(sender, std::move(overflow));
      // Only the worker runs the queue's tasks, and it holds the queue.
      if (firstDrop) queue.tasks.push_back({[raw = m_queue.get(), name = m_name] { raw->EndBurst(name); }, 0, false});
      if (!firstDrop) return false;
    }
  }
  // A task not queued is released with the arguments, after the lock.
  m_queue->wake.notify_one();
  return queued;
}

bool DataTransceiverCommandsService::PostDataInterrupting(Task task, std::uint64_t bytes, const DataSender& sender,
                                                          Task overflow) {
  bool room = false;
  {
    std::lock_guard lock(m_queue->mutex);
    const Queue& queue = *m_queue;
    // The lock ends before the interruption because InterruptOperations takes the same mutex
    // again, which a std::mutex does not allow one thread to do.
    room = queue.dataTasks < kMaxDataTasks && bytes <= kMaxDataBytes - queue.dataBytes;
  }
  // The reset of the interruption queues uncounted, once per command that
  // found room: the cap bounds them too.
  if (room) InterruptOperations();
  return PostData(std::move(task), bytes, sender, std::move(overflow));
}

void DataTransceiverCommandsService::InterruptOperations() {
  // The event is set before its reset is queued; in the other order an idle worker could reset
  // first and leave the event set for later tasks.
  m_interrupt->Set(kInterrupted, 1);
  Post([event = m_interrupt] { event->Reset(); });
  for (const Task& listener : m_queue->Listeners()) listener();
}

std::shared_ptr<void> DataTransceiverCommandsService::ListenForInterruption(Task listener) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m_queue->mutex);
    id = ++m_queue->nextListener;
    m_queue->listeners.emplace(id, std::move(listener));
  }
  const std::weak_ptr<Queue> weak = m_queue;
  // The pointer held is null and only its deleter matters, so a registration must not be tested as
  // a bool. The weak reference lets it outlive the service.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    const std::shared_ptr<Queue> queue = weak.lock();
    if (!queue) return;
    Task gone;
    {
      std::lock_guard lock(queue->mutex);
      const auto found = queue->listeners.find(id);
      if (found == queue->listeners.end()) return;
      gone = std::move(found->second);
      queue->listeners.erase(found);
    }
  });
}

void DataTransceiverCommandsService::Stop() {
  std::thread worker;
  {
    std::lock_guard lock(m_queue->mutex);
    // A second caller returns at once, even while the first is still waiting for the worker.
    if (!m_queue->started || m_queue->stopping) return;
    m_queue->stopping = true;
    worker = std::move(m_queue->worker);
  }
  m_queue->wake.notify_all();
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, so it is let go and drains the queue after this task returns;
    // the event is not set in this case.
    worker.detach();
    return;
  }
  m_interrupt->Set(kInterrupted, 1);
  for (const Task& listener : m_queue->Listeners()) listener();
  // Waits for the queued tasks too, so the caller must not hold a lock that one of them takes.
  worker.join();
}

bool DataTransceiverCommandsService::IsCurrentThread() const {
  std::lock_guard lock(m_queue->mutex);
  return m_queue->started && m_queue->workerId == std::this_thread::get_id();
}

std::size_t DataTransceiverCommandsService::GetQueuedDataTasks() const {
  std::lock_guard lock(m_queue->mutex);
  return m_queue->dataTasks;
}

std::uint64_t DataTransceiverCommandsService::GetQueuedDataBytes() const {
  std::lock_guard lock(m_queue->mutex);
  return m_queue->dataBytes;
}

int DataTransceiverCommandsService::GetRunningWorkerCount() { return g_runningWorkers.load(); }

}  // namespace oxdatatransceiver
