#pragma once
// Wraps a dispatcher and adds read blocks: a thread that must read GUI-side
// state consistently takes a read block, and while any thread holds one, work
// posted through this dispatcher waits in its queue. When the last block is
// released the waiting work runs on the wrapped dispatcher, in posting order,
// in one pass. A thread holding a block counts as running in this
// dispatcher, so work it dispatches runs at once instead of waiting for the
// thread itself.
//
// Blocks are per thread: a thread asking again gets the block it holds (the
// queue waits until every reference is gone). A block asked for by the work
// of a pass, on the thread running the pass, would wait for that very pass:
// it is given a block that holds nothing back and starts nothing when it goes.
//
// Threads: any thread posts, dispatches and takes blocks. The queue's mutex
// is held only while the queue is changed or moved out, never while work
// runs; the gate's mutex (blocks and the pass) is taken before the queue's,
// never after. The pass runs on the wrapped dispatcher. Must be owned by a
// shared pointer (GetReadBlock throws std::bad_weak_ptr otherwise). Work
// still queued when the dispatcher goes is destroyed without being run.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "core/runtime/IBlockableDispatcher.h"
#include "core/runtime/IDispatcher.h"

namespace oxclientbase {

class BlockableDispatcher : public IBlockableDispatcher,
                            public IDispatcher,
                            public std::enable_shared_from_this<BlockableDispatcher> {
 public:
  explicit BlockableDispatcher(std::shared_ptr<IDispatcher> wrapped);
  ~BlockableDispatcher() override;

  std::shared_ptr<ReadBlock> GetReadBlock() override;

  // Queues the function; the first one queued asks the wrapped dispatcher
  // for a pass.
  void Post(Function function) override;
  // At once when IsCurrent, else Post.
  void Dispatch(Function function) override;
  // The wrapped dispatcher's thread, or a thread holding a live block of
  // this dispatcher.
  bool IsCurrent() const override;

  // The number of functions waiting.
  std::size_t QueuedCount() const;

 private:
  class ReadBlockImpl;

  // Asks the wrapped dispatcher to run ProcessQueue, holding this weakly.
  void PostProcessingOfQueue();
  // On the wrapped dispatcher: runs the queue unless a block or another pass
  // holds the gate (the last release asks again).
  void ProcessQueue();
  // Opens the gate after a pass; `again` asks for another pass.
  void FinishPass(bool again);
  void ReleaseBlock();
  bool ThisThreadHoldsBlock() const;

  const std::shared_ptr<IDispatcher> m_wrapped;
  // Tells this dispatcher's entries in the threads' block slots apart from
  // those of a dispatcher that lived at the same address before.
  const std::uint64_t m_serial;

  // The gate: blocks are its shared holders, a pass its exclusive one.
  mutable std::mutex m_gateMutex;
  std::condition_variable m_gateFree;
  std::size_t m_blocks = 0;  // under m_gateMutex
  bool m_processing = false; // under m_gateMutex

  mutable std::mutex m_queueMutex;
  std::list<Function> m_queue;  // under m_queueMutex
  std::size_t m_count = 0;      // under m_queueMutex
};

}  // namespace oxclientbase
