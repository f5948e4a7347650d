#pragma once
// The shared asynchronous I/O service and the pool of worker threads that run it.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
class thread;
}

namespace oxhelper {

class BasicIOService {
 public:
  // Starts threadCount workers, worker i named prefix + i, each running the service.
  BasicIOService(uint32_t threadCount, uint32_t joinTimeoutMs, const std::wstring& threadNamePrefix);
  // Stops the service first when that has not happened yet: a thread object is
  // never destroyed while its thread runs. Strands and timers of the service
  // must have gone before.
  ~BasicIOService();
  BasicIOService(const BasicIOService&) = delete;
  BasicIOService& operator=(const BasicIOService&) = delete;

  boost::asio::io_context& GetService();
  // Once: releases the work guard, joins all workers and deletes the thread objects.
  void Stop();
  // Waits for the workers; stops the service when they do not end within the
  // join time-out, then waits once more; a worker still running after that is
  // detached and reported.
  void JoinAllThreads();
  // After Stop: destroys the handlers still queued, and the pending waits,
  // without calling them; the service itself stays, so that strands and timers
  // of it may still be used and destroyed (what is queued later is never
  // called). Does nothing while a detached worker may still run a handler.
  void DestroyPendingHandlers();
  // True when a worker had to be left running (detached) at Stop: that worker
  // keeps the service until it leaves its run loop, and frees it when it is the last.
  bool HasDetachedWorkers() const { return detachedWorkers_.load(); }
  uint32_t GetThreadCount() const { return threadCount_; }

 private:
  // The io_context, with its shutdown made reachable.
  class Context;
  static void RunWorker(boost::asio::io_context& service, const std::wstring& name);

  uint32_t joinTimeoutMs_;
  uint32_t threadCount_;
  std::once_flag stopOnce_;
  std::shared_ptr<Context> service_;  // shared with the workers
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<boost::thread>> threads_;
  std::vector<std::wstring> names_;
  std::atomic<bool> detachedWorkers_{false};
};

// The number of hardware threads the platform reports (0 when it does not know).
// Tests replace the query; an empty function restores the platform's.
using HardwareThreadCountQuery = std::function<uint32_t()>;
void SetHardwareThreadCountQuery(HardwareThreadCountQuery query);
// The number of workers of the process-wide service: the reported count, 1 for 0.
uint32_t GetIOServiceThreadCount();

// The process-wide service, created on first use with GetIOServiceThreadCount()
// workers, a join time-out of 5000 ms and the prefix "IOServiceWorker_". After
// ShutdownIOService it returns the stopped service; after DestroyIOService it
// throws std::logic_error (the service is gone for new users).
boost::asio::io_context& GetIOService();
// Stops the process-wide service when it exists (blocks until its workers end).
void ShutdownIOService();
// Once per process: stops the process-wide service when it exists and destroys
// its pending handlers without calling them (see DestroyPendingHandlers). The
// service itself is never freed: strands and timers of it may outlive it.
void DestroyIOService();

// For tests: the process-wide service as before its first use. A service that
// exists is stopped and destroyed as by ShutdownIOService and DestroyIOService,
// and kept (never freed); the next GetIOService creates a new one.
void ResetIOServiceForTesting();

// A new strand of the process-wide service.
boost::asio::strand<boost::asio::io_context::executor_type> MakeStrand();

}  // namespace oxhelper
