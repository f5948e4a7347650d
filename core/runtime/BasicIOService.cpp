#include "core/runtime/BasicIOService.h"

#include "core/runtime/CThread.h"
#include "core/runtime/Logging.h"

#include <boost/chrono/duration.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sched.h>

namespace oxhelper {

// What a handler posts stays with its worker, which runs it once the handler
// has returned, and a worker that takes a handler wakes no other for the ones
// still queued (the service's hint of one thread; every lock of the service
// stays). Otherwise each post from a handler signalled an idle worker, and the
// signalling worker waited in the C library's condition variable, for up to
// hundreds of microseconds on a virtual machine, until a worker it had woken
// before was scheduled: a session's packet goes through six strands on its
// way to the socket and back, one post each. Posts from threads of their own,
// socket events and timers still wake an idle worker.
class BasicIOService::Context final : public boost::asio::io_context {
 public:
  Context() : boost::asio::io_context(1) {}
  using boost::asio::io_context::shutdown;
};

BasicIOService::BasicIOService(uint32_t threadCount, uint32_t joinTimeoutMs, const std::wstring& threadNamePrefix)
    : joinTimeoutMs_(joinTimeoutMs),
      threadCount_(threadCount),
      service_(std::make_shared<Context>()),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          service_->get_executor())) {
  threads_.reserve(threadCount);
  for (uint32_t i = 0; i < threadCount; ++i) {
    std::wstring name = threadNamePrefix + std::to_wstring(i);
    names_.push_back(name);
    // The worker lets its share of the service go before it counts as ended.
    threads_.push_back(std::make_unique<boost::thread>([service = service_, name]() mutable {
      const std::shared_ptr<Context> kept = std::move(service);
      RunWorker(*kept, name);
    }));
  }
}

BasicIOService::~BasicIOService() {
  Stop();
  // The handlers still queued are destroyed with the service, without being
  // called; a detached worker, which may still be inside a handler, holds the
  // service until it leaves.
  service_.reset();
}

boost::asio::io_context& BasicIOService::GetService() { return *service_; }

void BasicIOService::RunWorker(boost::asio::io_context& service, const std::wstring& name) {
  LogThreadName(name);
  for (;;) {
    // A handler that lets an exception escape would end the process; it is
    // logged and the worker goes back into the run loop.
    try {
      service.run();
      return;
    } catch (const std::exception& e) {
      LogException(L"BasicIOService::RunWorker(): handler on " + name + L" threw", e);
    } catch (...) {
      LogText(L"BasicIOService::RunWorker(): handler on " + name + L" threw an unknown exception", 300);
    }
  }
}

void BasicIOService::Stop() {
  std::call_once(stopOnce_, [this] {
    work_.reset();
    JoinAllThreads();
    threads_.clear();
  });
}

void BasicIOService::DestroyPendingHandlers() {
  Stop();
  if (!detachedWorkers_) service_->shutdown();
}

void BasicIOService::JoinAllThreads() {
  const auto timeout = boost::chrono::milliseconds(joinTimeoutMs_);
  for (auto& thread : threads_) {
    if (!thread || !thread->joinable() || thread->get_id() == boost::this_thread::get_id()) continue;
    if (thread->try_join_for(timeout)) continue;
    if (GetLogLevel() <= 400)
      LogText(L"BasicIOService::JoinAllThreads(): IOservice did not shutdown in " + std::to_wstring(joinTimeoutMs_) +
                  L"ms. Terminate program.",
              400);
    service_->stop();
  }
  for (size_t i = 0; i < threads_.size(); ++i) {
    auto& thread = threads_[i];
    if (!thread || !thread->joinable()) continue;
    if (thread->get_id() == boost::this_thread::get_id()) {
      // Stop called from a handler on this very worker: it cannot join itself.
      // It leaves the run loop once its handler returns.
      service_->stop();
      thread->detach();
      detachedWorkers_ = true;
      LogText(L"BasicIOService::JoinAllThreads(): " + names_[i] +
                  L" stopped the service from its own handler; the worker is detached",
              400);
      continue;
    }
    // Only a worker that timed out above is still joinable here, and the
    // service has been stopped: it ends as soon as its current handler returns.
    // A handler stuck for another time-out would hold the shutdown for ever.
    if (thread->try_join_for(timeout)) continue;
    thread->detach();
    detachedWorkers_ = true;
    LogText(L"BasicIOService::JoinAllThreads(): " + names_[i] + L" is still stuck in a handler " +
                std::to_wstring(joinTimeoutMs_) + L"ms after the forced stop; the worker is detached",
            400);
  }
}

namespace {

// The number of hardware threads this process may run on (its affinity mask;
// the machine's count when the mask cannot be read): a process confined to
// some of the machine's processors gains nothing from workers beyond them,
// and each one more only wakes and waits.
uint32_t UsableHardwareThreadCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  return std::thread::hardware_concurrency();
}

std::mutex g_queryMutex;
HardwareThreadCountQuery g_query;

std::mutex g_instanceMutex;
// Never freed: strands and timers of the service may live as long as the
// process, and ShutdownIOService uses the instance after unlocking. An
// instance still running at process exit is left to the end of the process:
// joining its workers from the exit handlers would let them run (and log)
// against objects that exit has already destroyed.
BasicIOService* g_instance = nullptr;
bool g_created = false;
bool g_destroyed = false;
// Services that a test reset left behind; held (not freed) for the same reason.
std::vector<BasicIOService*>* g_retired = nullptr;

}  // namespace

void SetHardwareThreadCountQuery(HardwareThreadCountQuery query) {
  std::lock_guard lock(g_queryMutex);
  g_query = std::move(query);
}

uint32_t GetIOServiceThreadCount() {
  HardwareThreadCountQuery query;
  {
    std::lock_guard lock(g_queryMutex);
    query = g_query;
  }
  const uint32_t count = query ? query() : UsableHardwareThreadCount();
  return count == 0 ? 1 : count;
}

boost::asio::io_context& GetIOService() {
  std::lock_guard lock(g_instanceMutex);
  if (g_destroyed) throw std::logic_error("GetIOService() called after DestroyIOService()");
  if (!g_created) {
    g_created = true;
    g_instance = new BasicIOService(GetIOServiceThreadCount(), 5000, L"IOServiceWorker_");
  }
  return g_instance->GetService();
}

void ShutdownIOService() {
  BasicIOService* instance = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    instance = g_instance;
  }
  if (instance) instance->Stop();
}

void DestroyIOService() {
  BasicIOService* instance = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    if (g_destroyed) return;
    g_destroyed = true;
    instance = g_instance;
  }
  if (!instance) return;
  instance->DestroyPendingHandlers();
  if (instance->HasDetachedWorkers())
    LogText(L"DestroyIOService(): a worker is still running; its pending handlers are left in place", 400);
}

void ResetIOServiceForTesting() {
  ShutdownIOService();
  DestroyIOService();
  std::lock_guard lock(g_instanceMutex);
  if (g_instance) {
    if (!g_retired) g_retired = new std::vector<BasicIOService*>;
    g_retired->push_back(g_instance);
  }
  g_instance = nullptr;
  g_created = false;
  g_destroyed = false;
}

boost::asio::strand<boost::asio::io_context::executor_type> MakeStrand() {
  return boost::asio::make_strand(GetIOService());
}

}  // namespace oxhelper
