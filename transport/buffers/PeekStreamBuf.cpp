/*
 * Lets a caller read unconsumed bytes in place: Peek measures the distance between the read and
 * write pointers, throws if it is shorter than asked, and moves neither pointer.
 */
#include "transport/buffers/PeekStreamBuf.h"

#include "core/runtime/CException.h"

#include <cstddef>

namespace oxasiolib {

PeekStreamBuf::PeekStreamBuf(std::size_t maxSize) : basic_streambuf(maxSize) {}

PeekStreamBuf::~PeekStreamBuf() = default;

const std::uint8_t* PeekStreamBuf::Peek(std::size_t n) const {
  const std::ptrdiff_t size = pptr() - gptr();
  if (size < 0) throw PeekStreamException("invalid output sequence size");
  if (static_cast<std::size_t>(size) < n) throw PeekStreamException("output sequence too short");
  return reinterpret_cast<const std::uint8_t*>(gptr());
}

}  // namespace oxasiolib
