#pragma once
// Bytes to be written that another object owns: a command body that is
// already in its wire form, or a piece of a buffer of frames. The slice
// keeps its owner alive until the write is done, so that a batch of frames
// goes to the socket in one gathered write without being copied together
// first. It is only ever written: it takes nothing in.

#include "transport/buffers/ICmdBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxasiolib {

class FrameSliceBuffer : public ICmdBuffer {
 public:
  // `data` .. `data + size` stays valid while `owner` lives.
  FrameSliceBuffer(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);
  ~FrameSliceBuffer() override;

  // Nothing can be received into a slice: no ranges.
  MutableByteRanges PrepareBuffers(std::size_t n) override;
  ConstByteRanges GetDataBuffers() const override;
  void Commit(std::size_t n) override;
  void Consume(std::size_t n) override;
  std::size_t GetTotalSize() const override { return m_size - m_consumed; }

 private:
  const std::shared_ptr<const void> m_owner;
  const std::uint8_t* const m_data;
  const std::size_t m_size;
  std::size_t m_consumed = 0;
};

}  // namespace oxasiolib
