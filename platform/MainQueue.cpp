#include "platform/MainQueue.h"

#include "platform/BasicAnimation.h"
#include "platform/PlatformThread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace oxplatform {
namespace {

// The blocks posted with PostToMainQueue wait here; each post queues one
// token on the service that runs the oldest waiting block. So a quit can drop
// what is still waiting, which the service itself cannot.
struct MainLoopState {
  std::mutex mutex;
  std::condition_variable changed;  // a hand-over ran, or the loop quit
  std::deque<std::function<void()>> blocks;
  bool quit = false;
  bool adopted = false;
  std::thread::id mainThread;
};

MainLoopState& State() {
  // Never destroyed: blocks may still be posted while the process exits.
  static MainLoopState* const state = new MainLoopState;
  return *state;
}

std::atomic<bool> g_quit{false};
// Set by a token that found its block dropped, so that it is not counted.
thread_local bool t_ranNothing = false;

bool IsFirstThreadOfProcess() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void RunOneWaitingBlock() {
  auto& state = State();
  std::function<void()> block;
  {
    std::lock_guard lock(state.mutex);
    if (state.blocks.empty()) {
      // The token of a block a quit dropped.
      t_ranNothing = true;
      return;
    }
    block = std::move(state.blocks.front());
    state.blocks.pop_front();
  }
  if (block) block();
}

// Runs the ready handlers one by one, so that one that throws is reported and
// the rest still run; returns how many ran (the one that threw included).
size_t RunReady(boost::asio::io_context& queue) {
  // Each pass first ends the layers' animations that ran out by now.
  size_t ran = 0;
  try {
    ran = EndRanOutAnimations();
  } catch (...) {
    ReportEscapedException("MainQueue: animation delegate");
  }
  for (;;) {
    {
      // A quit stops the service; restarting it must not undo that.
      auto& state = State();
      std::lock_guard lock(state.mutex);
      if (state.quit) return ran;
      queue.restart();
    }
    t_ranNothing = false;
    try {
      if (queue.poll_one() == 0) return ran;
    } catch (...) {
      ReportEscapedException("MainQueue: block");
    }
    if (!t_ranNothing) ++ran;
  }
}

}  // namespace

boost::asio::io_context& MainQueue() {
  // Never destroyed: blocks may still be posted while the process exits.
  static boost::asio::io_context* const queue = new boost::asio::io_context;
  return *queue;
}

void PostToMainQueue(std::function<void()> block) {
  auto& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (!state.quit) {
      state.blocks.push_back(std::move(block));
      block = nullptr;
    }
  }
  if (block) return;  // dropped: released here, outside the lock
  boost::asio::post(MainQueue(), [] { RunOneWaitingBlock(); });
}

size_t RunMainQueueOnce() { return RunReady(MainQueue()); }

size_t RunMainQueueUntilIdle() {
  size_t total = 0;
  while (const size_t ran = RunMainQueueOnce()) total += ran;
  return total;
}

bool RunMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto& queue = MainQueue();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // An empty queue returns at once: look again shortly.
    if (RunReady(queue) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RunMainLoop() {
  auto& state = State();
  auto& queue = MainQueue();
  {
    std::lock_guard lock(state.mutex);
    if (state.quit) return;
    state.mainThread = std::this_thread::get_id();
    state.adopted = true;
  }
  auto work = boost::asio::make_work_guard(queue);
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.quit) break;
      // Under the lock: a quit between the check and the run would otherwise
      // be undone by the restart.
      queue.restart();
    }
    try {
      queue.run();
    } catch (...) {
      ReportEscapedException("MainQueue: block");
    }
  }
}

void QuitMainLoop() {
  auto& state = State();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state.mutex);
    state.quit = true;
    g_quit.store(true);
    dropped.swap(state.blocks);
    MainQueue().stop();
    state.changed.notify_all();
  }
  // What the dropped blocks hold goes here, outside the lock.
}

bool MainLoopHasQuit() { return g_quit.load(); }

bool IsMainThread() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.adopted) return state.mainThread == std::this_thread::get_id();
  return IsFirstThreadOfProcess();
}

void AdoptMainThread() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.mainThread = std::this_thread::get_id();
  state.adopted = true;
  state.quit = false;
  g_quit.store(false);
}

bool PerformOnMainThreadAndWait(std::function<void()> block) {
  if (IsMainThread()) {
    if (MainLoopHasQuit()) return false;
    if (block) block();
    return true;
  }
  struct HandOver {
    std::function<void()> block;
    bool ran = false;
  };
  auto handOver = std::make_shared<HandOver>();
  handOver->block = std::move(block);
  auto& state = State();
  PostToMainQueue([handOver] {
    std::function<void()> taken;
    {
      std::lock_guard lock(State().mutex);
      taken = std::move(handOver->block);
    }
    if (taken) taken();
    taken = nullptr;
    std::lock_guard lock(State().mutex);
    handOver->ran = true;
    State().changed.notify_all();
  });
  std::function<void()> givenUp;
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return handOver->ran || state.quit; });
    if (handOver->ran) return true;
    // The loop quit first. A block already taken is running now: wait for it.
    if (!handOver->block) {
      state.changed.wait(lock, [&] { return handOver->ran; });
      return true;
    }
    givenUp = std::move(handOver->block);
  }
  return false;  // the given-up block is released here, outside the lock
}

}  // namespace oxplatform
