#pragma once
// A dispatcher whose queued work can be held back: while any thread holds a
// read block, work posted through it waits; it runs, in posting order, once
// the last block is released.

#include <memory>

namespace oxclientbase {

class IBlockableDispatcher {
 public:
  // Held as long as any shared pointer to it lives.
  class ReadBlock {
   public:
    virtual ~ReadBlock() = default;
  };

  IBlockableDispatcher() = default;
  IBlockableDispatcher(const IBlockableDispatcher&) = delete;
  IBlockableDispatcher& operator=(const IBlockableDispatcher&) = delete;
  virtual ~IBlockableDispatcher() = default;

  // The calling thread's block: the one it holds already, else a new one.
  virtual std::shared_ptr<ReadBlock> GetReadBlock() = 0;
};

}  // namespace oxclientbase
