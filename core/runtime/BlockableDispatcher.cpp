#include "core/runtime/BlockableDispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

namespace oxclientbase {

namespace {

std::atomic<std::uint64_t> g_nextSerial{1};

// The thread's current block of each dispatcher (by serial); expired
// entries are dropped when the thread asks again.
struct BlockSlot {
  std::uint64_t serial = 0;
  std::weak_ptr<IBlockableDispatcher::ReadBlock> block;
};
thread_local std::vector<BlockSlot> t_blockSlots;

// The dispatchers whose pass runs on this thread (innermost last).
thread_local std::vector<std::uint64_t> t_passes;

BlockSlot& SlotOf(std::uint64_t serial) {
  auto& slots = t_blockSlots;
  slots.erase(std::remove_if(slots.begin(), slots.end(),
                             [serial](const BlockSlot& slot) { return slot.serial != serial && slot.block.expired(); }),
              slots.end());
  for (BlockSlot& slot : slots) {
    if (slot.serial == serial) return slot;
  }
  slots.push_back(BlockSlot{serial, {}});
  return slots.back();
}

bool InPassOf(std::uint64_t serial) {
  return std::find(t_passes.begin(), t_passes.end(), serial) != t_passes.end();
}

class PassMark {
 public:
  explicit PassMark(std::uint64_t serial) { t_passes.push_back(serial); }
  ~PassMark() { t_passes.pop_back(); }
  PassMark(const PassMark&) = delete;
  PassMark& operator=(const PassMark&) = delete;
};

}  // namespace

class BlockableDispatcher::ReadBlockImpl : public IBlockableDispatcher::ReadBlock {
 public:
  // `holdsGate`: the block counts in the gate and its release may start a pass.
  ReadBlockImpl(const std::shared_ptr<BlockableDispatcher>& dispatcher, bool holdsGate)
      : m_dispatcher(dispatcher), m_holdsGate(holdsGate) {}
  ReadBlockImpl(const ReadBlockImpl&) = delete;
  ReadBlockImpl& operator=(const ReadBlockImpl&) = delete;

  ~ReadBlockImpl() override {
    if (!m_holdsGate) return;
    // A dispatcher gone before its block has nothing left to release.
    if (const std::shared_ptr<BlockableDispatcher> dispatcher = m_dispatcher.lock()) {
      try {
        dispatcher->ReleaseBlock();
      } catch (...) {
        // The gate would stay shut for good: nothing sensible can follow.
        std::terminate();
      }
    }
  }

  bool HoldsGate() const { return m_holdsGate; }

 private:
  const std::weak_ptr<BlockableDispatcher> m_dispatcher;
  const bool m_holdsGate;
};

BlockableDispatcher::BlockableDispatcher(std::shared_ptr<IDispatcher> wrapped)
    : m_wrapped(std::move(wrapped)), m_serial(g_nextSerial.fetch_add(1)) {}

BlockableDispatcher::~BlockableDispatcher() = default;

std::shared_ptr<IBlockableDispatcher::ReadBlock> BlockableDispatcher::GetReadBlock() {
  BlockSlot& slot = SlotOf(m_serial);
  if (std::shared_ptr<ReadBlock> held = slot.block.lock()) return held;
  std::shared_ptr<BlockableDispatcher> self = shared_from_this();  // throws std::bad_weak_ptr when not owned
  if (InPassOf(m_serial)) {
    // Waiting here would wait for the pass this thread runs: the block
    // holds nothing back, and it is not kept as the thread's block.
    return std::make_shared<ReadBlockImpl>(self, false);
  }
  {
    std::unique_lock lock(m_gateMutex);
    m_gateFree.wait(lock, [this] { return !m_processing; });
    ++m_blocks;
  }
  auto block = std::make_shared<ReadBlockImpl>(self, true);
  // Re-read: the vector may have moved while the block was made.
  SlotOf(m_serial).block = block;
  return block;
}

void BlockableDispatcher::ReleaseBlock() {
  bool last = false;
  {
    std::lock_guard lock(m_gateMutex);
    last = --m_blocks == 0;
  }
  if (last && QueuedCount() != 0) PostProcessingOfQueue();
}

void BlockableDispatcher::Post(Function function) {
  bool first = false;
  {
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(function));
    first = m_count++ == 0;
  }
  if (first) PostProcessingOfQueue();
}

void BlockableDispatcher::Dispatch(Function function) {
  if (IsCurrent()) {
    function();
    return;
  }
  Post(std::move(function));
}

bool BlockableDispatcher::IsCurrent() const {
  if (m_wrapped && m_wrapped->IsCurrent()) return true;
  return ThisThreadHoldsBlock();
}

bool BlockableDispatcher::ThisThreadHoldsBlock() const {
  for (const BlockSlot& slot : t_blockSlots) {
    if (slot.serial == m_serial) return !slot.block.expired();
  }
  return false;
}

std::size_t BlockableDispatcher::QueuedCount() const {
  std::lock_guard lock(m_queueMutex);
  return m_count;
}

void BlockableDispatcher::PostProcessingOfQueue() {
  if (!m_wrapped) return;
  m_wrapped->Post([weak = weak_from_this()] {
    if (const std::shared_ptr<BlockableDispatcher> self = weak.lock()) self->ProcessQueue();
  });
}

void BlockableDispatcher::ProcessQueue() {
  {
    std::lock_guard lock(m_gateMutex);
    if (m_blocks != 0 || m_processing) return;
    m_processing = true;
  }
  bool requeued = false;
  try {
    PassMark mark(m_serial);
    for (;;) {
      std::list<Function> batch;
      {
        std::lock_guard lock(m_queueMutex);
        batch.swap(m_queue);
        m_count = 0;
      }
      if (batch.empty()) break;
      while (!batch.empty()) {
        Function copy = batch.front();
        batch.pop_front();
        try {
          if (copy) copy();
        } catch (...) {
          // What was not run yet goes back to the front of the queue, in
          // order, for the next pass.
          std::lock_guard lock(m_queueMutex);
          m_count += batch.size();
          m_queue.splice(m_queue.begin(), batch);
          requeued = m_count != 0;
          throw;
        }
      }
    }
  } catch (...) {
    FinishPass(requeued);
    throw;
  }
  FinishPass(false);
}

void BlockableDispatcher::FinishPass(bool again) {
  {
    std::lock_guard lock(m_gateMutex);
    m_processing = false;
  }
  m_gateFree.notify_all();
  // Work queued after the last look of the pass may have found its request
  // refused while the pass still held the gate.
  if (again || QueuedCount() != 0) PostProcessingOfQueue();
}

}  // namespace oxclientbase
