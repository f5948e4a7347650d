#include "network/startup/StartupSequence.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::startup_sequence_test {

namespace {

using oxnetwork::StartupSequence;
using Request = StartupSequence::Request;

constexpr Request kOn = Request::Online;
constexpr Request kOff = Request::Offline;
constexpr Request kStopped = Request::Stopped;
constexpr Request kStart = Request::StartKeepAlive;
constexpr Request kStop = Request::StopKeepAlive;

// What the requests do, as far as what they leave behind: the online state
// (1 online, 2 offline, 3 stopped) and whether the keep-alive client runs.
struct Model {
  int state = 2;
  bool client = false;
  void Apply(Request request) {
    switch (request) {
      case Request::Online:
        if (state == 2) {
          state = 1;
          client = true;
        }
        return;
      case Request::Offline:
      case Request::Stopped: {
        const int to = request == Request::Stopped ? 3 : 2;
        if (state == 1) client = false;
        if (state == 1 || state == 2) state = to;
        return;
      }
      case Request::StartKeepAlive:
        if (state == 1) client = true;
        return;
      case Request::StopKeepAlive:
        client = false;
        return;
    }
  }
  friend bool operator==(const Model&, const Model&) = default;
};

// A sequence whose worker holds the first request until released, so that
// what is queued after it waits.
class HeldSequence {
 public:
  HeldSequence()
      : sequence_([this](Request request) {
          std::unique_lock lock(mutex_);
          ran_.push_back(request);
          threads_.insert(std::this_thread::get_id());
          held_.notify_all();
          released_.wait(lock, [this] { return release_; });
        }) {
    sequence_.Queue(kStart);
    std::unique_lock lock(mutex_);
    held_.wait(lock, [this] { return !ran_.empty(); });
    ran_.clear();
  }
  ~HeldSequence() { Release(); }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::vector<Request> Ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  StartupSequence& Sequence() { return sequence_; }

 private:
  std::mutex mutex_;
  std::condition_variable held_, released_;
  bool release_ = false;
  std::vector<Request> ran_;
  std::set<std::thread::id> threads_;
  StartupSequence sequence_;
};

TEST(StartupSequenceTest, WaitingRequestsAreCoalesced) {
  const struct {
    std::vector<Request> queued;
    std::vector<Request> waiting;
  } cases[] = {
      {{kStart, kStart}, {kStart}},
      {{kStart, kStop}, {kStop}},
      {{kStop, kStart}, {kStop, kStart}},  // a restart
      {{kStop, kStart, kStop}, {kStop}},
      {{kStop, kStart, kStop, kStart}, {kStop, kStart}},
      {{kOn, kOff}, {kOff}},
      {{kOff, kOn}, {kOff, kOn}},
      {{kOff, kOn, kOff, kOn, kOff}, {kOff}},
      {{kOff, kStopped}, {kStopped}},
      {{kStopped, kOff}, {kStopped}},
      {{kOn, kStopped}, {kStopped}},
      {{kStart, kOff, kStart}, {kStart, kOff}},
      {{kOn, kStop, kOn}, {kOn, kStop}},
      {{kOn, kStop, kOff}, {kOff, kStop}},
      // A stop stays behind an online, which starts the client.
      {{kStop, kOn, kStop}, {kStop, kOn, kStop}},
      {{kStart, kOn, kStop}, {kStart, kOn, kStop}},
      {{kStart, kOff, kStop}, {kStop, kOff}},
      {{kStop, kOn, kStop, kOff, kStop}, {kStop, kOff}},
  };
  for (const auto& c : cases) {
    HeldSequence held;
    for (const Request request : c.queued) held.Sequence().Queue(request);
    EXPECT_EQ(held.Sequence().Waiting(), c.waiting) << ::testing::PrintToString(c.queued);
  }
}

// Whatever is queued, the waiting requests leave behind what running every
// one would, and only a few wait: two of each kind (an "off", then an "on"),
// the keep-alive ones on each side of a waiting online.
TEST(StartupSequenceTest, CoalescingChangesNothingButTheCount) {
  std::mt19937 random(42);
  const Request all[] = {kOn, kOff, kStopped, kStart, kStop};
  for (int round = 0; round < 300; ++round) {
    HeldSequence held;
    std::vector<Request> queued;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      const Request request = all[random() % 5];
      if (request == kStopped && random() % 4 != 0) continue;  // rare: it ends everything
      queued.push_back(request);
      held.Sequence().Queue(request);
    }
    const std::vector<Request> waiting = held.Sequence().Waiting();
    EXPECT_LE(waiting.size(), 6u) << ::testing::PrintToString(queued);
    for (const int state : {1, 2}) {
      for (const bool client : {false, true}) {
        Model everyOne{state, client && state == 1};
        Model coalesced = everyOne;
        for (const Request request : queued) everyOne.Apply(request);
        for (const Request request : waiting) coalesced.Apply(request);
        EXPECT_EQ(everyOne, coalesced) << ::testing::PrintToString(queued) << " from state " << state;
      }
    }
  }
}

// One worker runs everything in order; a wait returns once its request has
// run; an exception ends its request only.
TEST(StartupSequenceTest, OneWorkerRunsTheRequestsInOrder) {
  LogCapture log;
  std::mutex mutex;
  std::vector<Request> ran;
  std::set<std::thread::id> threads;
  StartupSequence sequence([&](Request request) {
    {
      std::lock_guard lock(mutex);
      ran.push_back(request);
      threads.insert(std::this_thread::get_id());
    }
    if (request == kOff) throw std::runtime_error("ending sessions failed");
  });
  std::uint64_t ticket = 0;
  for (int i = 0; i < 200; ++i) {
    ticket = sequence.Queue(i % 2 == 0 ? kOff : kOn);
    sequence.WaitFor(ticket);
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(i + 1));
  }
  sequence.WaitForAll();
  EXPECT_EQ(threads, std::set<std::thread::id>{sequence.WorkerId()});
  EXPECT_TRUE(log.Contains(L"NetworkStartup: transition Offline exception: ending sessions failed", 300));
}

}  // namespace

}  // namespace oxtest::startup_sequence_test
