/*
 * Tests a dispatcher that queues work and holds it back while a thread has a read block. Posting
 * to it asks a wrapped dispatcher for a pass, and the pass runs the queue. Here the wrapped one is
 * pumped by hand through RunPending, so each test decides when a pass happens and on which thread.
 * A journal notes the order of the work and where it ran, and a helper thread supplies blocks held
 * elsewhere.
 */
#include "core/runtime/BlockableDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::blockable_dispatcher_test {

namespace {

using oxclientbase::BlockableDispatcher;
using oxclientbase::IDispatcher;

// The wrapped dispatcher: requests wait until the test runs them, on the
// thread that calls RunPending, which is current only meanwhile.
class ManualDispatcher : public IDispatcher {
 public:
  void Post(Function function) override {
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(function));
    ++m_requests;
  }
  void Dispatch(Function function) override {
    if (IsCurrent()) {
      function();
      return;
    }
    Post(std::move(function));
  }
  // Compares with this instance, so a thread running another ManualDispatcher is not current here.
  bool IsCurrent() const override { return t_running == this; }

  // Runs what is pending, including what is posted meanwhile.
  void RunPending() {
    // Remembers the outer dispatcher, so that a run nested in another one's work hands currency
    // back to it once the queue is drained.
    const ManualDispatcher* before = t_running;
    t_running = this;
    for (;;) {
      Function next;
      {
        // The lock covers only the removal. The work itself runs unlocked because it may post here
        // again, and the mutex is not recursive.
        std::lock_guard lock(m_mutex);
        if (m_pending.empty()) break;
        next = std::move(m_pending.front());
        m_pending.pop_front();
      }
      next();
    }
    t_running = before;
  }
  // A running total: taking a request out does not lower it, so tests can see whether a new pass
  // was asked for.
  int Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  // One pointer per thread, which is why a pass on one thread does not make another thread
  // current.
  static thread_local const ManualDispatcher* t_running;
  mutable std::mutex m_mutex;
  std::deque<Function> m_pending;
  int m_requests = 0;
};
thread_local const ManualDispatcher* ManualDispatcher::t_running = nullptr;

// What ran, in order, and whether it ran on the wrapped dispatcher.
class Journal {
 public:
  void Add(const std::string& name, bool onWrapped) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(name + (onWrapped ? "@wrapped" : "@caller"));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

// A thread that takes a block of the dispatcher and holds it until told to
// let it go.
class BlockHolder {
 public:
  // Returns only once the new thread holds its block, so whatever the test posts next meets a
  // closed gate. The future is taken before the promise moves into the thread.
  explicit BlockHolder(std::shared_ptr<BlockableDispatcher> dispatcher) {
    std::promise<void> taken;
    std::future<void> isTaken = taken.get_future();
    m_thread = std::thread([this, dispatcher = std::move(dispatcher), taken = std::move(taken)]() mutable {
      // A local of the thread function, so the block is released on the thread that took it.
      auto block = dispatcher->GetReadBlock();
      taken.set_value();
      m_release.get_future().wait();
    });
    isTaken.wait();
  }
  ~BlockHolder() { Release(); }
  void Release() {
    // Makes a second call harmless, such as the destructor after an explicit Release; setting the
    // promise twice would throw.
    if (!m_thread.joinable()) return;
    m_release.set_value();
    // After the join the block is certainly gone, so the caller can run a pass right away.
    m_thread.join();
  }

 private:
  std::promise<void> m_release;
  std::thread m_thread;
};

class BlockableDispatcherTest : public ::testing::Test {
 protected:
  std::function<void()> Record(const std::string& name) {
    // IsCurrent is asked when the work runs, not when it is posted.
    return [this, name] { journal.Add(name, wrapped->IsCurrent()); };
  }

  // Declared before the dispatcher, whose initializer uses it.
  std::shared_ptr<ManualDispatcher> wrapped = std::make_shared<ManualDispatcher>();
  std::shared_ptr<BlockableDispatcher> dispatcher = std::make_shared<BlockableDispatcher>(wrapped);
  Journal journal;
};

TEST_F(BlockableDispatcherTest, WorkPostedWithoutBlocksRunsInOrderInOnePass) {
  dispatcher->Post(Record("A"));
  dispatcher->Post(Record("B"));
  dispatcher->Post(Record("C"));
  EXPECT_TRUE(journal.Entries().empty());
  // The first post asks for a pass and the other two join it: three pieces of work, one request.
  EXPECT_EQ(wrapped->Requests(), 1);
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A@wrapped", "B@wrapped", "C@wrapped"}));
  EXPECT_EQ(dispatcher->QueuedCount(), 0u);
}

TEST_F(BlockableDispatcherTest, AHolderPostsToWaitDispatchesToRunAtOnceAndItsReleaseLetsTheQueueRun) {
  {
    auto block = dispatcher->GetReadBlock();
    EXPECT_TRUE(dispatcher->IsCurrent());
    dispatcher->Post(Record("A"));
    // Holding a block makes the caller current, so B runs at once and overtakes A, which was
    // queued first.
    dispatcher->Dispatch(Record("B"));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"B@caller"}));
    wrapped->RunPending();  // the pass finds the gate held
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"B@caller"}));
    EXPECT_EQ(dispatcher->QueuedCount(), 1u);
  }
  EXPECT_FALSE(dispatcher->IsCurrent());
  // The earlier run used up the request made for A, so the release of the block must have asked
  // for another.
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"B@caller", "A@wrapped"}));
  // Without a block the caller's dispatch waits its turn.
  dispatcher->Dispatch(Record("C"));
  EXPECT_EQ(journal.Entries().size(), 2u);
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries().back(), "C@wrapped");
}

TEST_F(BlockableDispatcherTest, TheQueueWaitsForTheLastBlockOfEveryThreadAndEveryReference) {
  auto first = dispatcher->GetReadBlock();
  auto again = dispatcher->GetReadBlock();
  EXPECT_EQ(first, again);  // one thread, one block
  BlockHolder other(dispatcher);
  dispatcher->Post(Record("A"));

  // Both pointers refer to one block, so dropping the first releases nothing.
  first.reset();
  wrapped->RunPending();
  EXPECT_TRUE(journal.Entries().empty());
  again.reset();  // this thread's block is gone; the other thread's holds
  wrapped->RunPending();
  EXPECT_TRUE(journal.Entries().empty());
  EXPECT_FALSE(dispatcher->IsCurrent());

  other.Release();
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A@wrapped"}));
  // A new block after the release is a new one.
  EXPECT_NE(dispatcher->GetReadBlock(), nullptr);
}

TEST_F(BlockableDispatcherTest, WorkPostedByWorkRunsOnceInTheSamePassOrTheNext) {
  dispatcher->Post([this] {
    journal.Add("A", true);
    dispatcher->Post(Record("B"));
  });
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A@wrapped", "B@wrapped"}));
  // A second run shows that B was not left behind in the queue to run twice.
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries().size(), 2u);
}

TEST_F(BlockableDispatcherTest, ABlockAskedForByWorkOfAPassHoldsNothingBackAndStartsNothing) {
  std::shared_ptr<oxclientbase::IBlockableDispatcher::ReadBlock> inner;
  dispatcher->Post([&] {
    // The pass cannot end while its own work waits for it, so the call returns a block without
    // waiting. That block is not null, yet B still runs while it is held.
    inner = dispatcher->GetReadBlock();  // would wait for this very pass
    dispatcher->Post(Record("B"));
  });
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"B@wrapped"}));
  ASSERT_NE(inner, nullptr);

  // It holds nothing back after the pass either.
  dispatcher->Post(Record("C"));
  // Read after C has made its request, so the comparison below shows only what releasing the inner
  // block adds: nothing.
  const int requests = wrapped->Requests();
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries().back(), "C@wrapped");
  inner.reset();
  EXPECT_EQ(wrapped->Requests(), requests);
}

TEST_F(BlockableDispatcherTest, ABlockAskedForDuringAPassOnAnotherThreadWaitsForThePassToEnd) {
  std::promise<void> passStarted;
  std::promise<void> finishPass;
  std::atomic<bool> passFinished{false};
  dispatcher->Post([&] {
    passStarted.set_value();
    finishPass.get_future().wait();
    // Set as the last step of the work, so a block granted only after the pass must see it as
    // true.
    passFinished = true;
  });
  std::thread pass([this] { wrapped->RunPending(); });
  passStarted.get_future().wait();
  std::future<bool> blockedAfterPass = std::async(std::launch::async, [&] {
    auto block = dispatcher->GetReadBlock();
    return passFinished.load();
  });
  finishPass.set_value();
  EXPECT_TRUE(blockedAfterPass.get());
  pass.join();
}

TEST_F(BlockableDispatcherTest, WorkThatThrowsLosesNoOtherWork) {
  dispatcher->Post(Record("A"));
  dispatcher->Post([] { throw std::runtime_error("work failed"); });
  dispatcher->Post(Record("C"));
  // The exception travels through the pass to whoever runs the wrapped dispatcher. A has run by
  // then, and C is still queued.
  EXPECT_THROW(wrapped->RunPending(), std::runtime_error);
  // The first request is spent, so C runs only because a new one was made when the work threw.
  wrapped->RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A@wrapped", "C@wrapped"}));
}

TEST_F(BlockableDispatcherTest, ADispatcherGoneDropsItsQueueAndOutlivingBlocksReleaseQuietly) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  auto block = dispatcher->GetReadBlock();
  // The queued function becomes the sole owner of the token, so its expiry proves that the queue
  // was destroyed although a block is still held.
  dispatcher->Post([token = std::move(token), this] { journal.Add("never", true); });
  dispatcher.reset();
  EXPECT_TRUE(watched.expired());
  block.reset();
  wrapped->RunPending();  // the request finds the dispatcher gone
  EXPECT_TRUE(journal.Entries().empty());
}

TEST(BlockableDispatcherOwnership, ABlockOfADispatcherNotOwnedBySharedPointerFails) {
  BlockableDispatcher plain(std::make_shared<ManualDispatcher>());
  // This is what shared_from_this throws for an object that no shared pointer owns.
  EXPECT_THROW(plain.GetReadBlock(), std::bad_weak_ptr);
}

}  // namespace

}  // namespace oxtest::blockable_dispatcher_test
