/*
 * Exposes bytes owned elsewhere as one readable range that shrinks as an offset moves forward.
 */
#include "transport/carrier/FrameSliceBuffer.h"

#include <algorithm>
#include <utility>

namespace oxasiolib {

FrameSliceBuffer::FrameSliceBuffer(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
    : m_owner(std::move(owner)), m_data(data), m_size(data != nullptr ? size : 0) {}

FrameSliceBuffer::~FrameSliceBuffer() = default;

MutableByteRanges FrameSliceBuffer::PrepareBuffers(std::size_t) { return MutableByteRanges{}; }

ConstByteRanges FrameSliceBuffer::GetDataBuffers() const {
  ConstByteRanges ranges{};
  ranges[0] = boost::asio::const_buffer(m_data + m_consumed, m_size - m_consumed);
  return ranges;
}

void FrameSliceBuffer::Commit(std::size_t) {}

// Clamped to what is left, so the sizes never wrap below zero: of 10 bytes with 8 consumed,
// Consume(5) takes 2.
void FrameSliceBuffer::Consume(std::size_t n) { m_consumed += std::min(n, m_size - m_consumed); }

}  // namespace oxasiolib
