#pragma once
// A payload stream whose first bytes can be looked at without consuming them:
// the datagram buffers read the frame header of the command they hold through
// it. Peek throws oxasiolib::PeekStreamException (core/runtime/CException.h)
// when fewer bytes than asked for are there.
//
// Room that prepare makes is not cleared: every byte of it is received or
// written before it is committed, so zeroing it first (as a plain vector's
// resize would) only costs time and touches pages a short datagram never
// uses.

#include <boost/asio/basic_streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace oxasiolib {

// An allocator whose argument-less construct leaves a byte as it finds it.
template <class T>
struct UninitializedByteAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedByteAllocator<U>;
  };
  UninitializedByteAllocator() = default;
  template <class U>
  UninitializedByteAllocator(const UninitializedByteAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class PeekStreamBuf : public boost::asio::basic_streambuf<UninitializedByteAllocator<char>> {
 public:
  explicit PeekStreamBuf(std::size_t maxSize = std::numeric_limits<std::size_t>::max());
  PeekStreamBuf(const PeekStreamBuf&) = delete;
  PeekStreamBuf& operator=(const PeekStreamBuf&) = delete;
  ~PeekStreamBuf() override;

  // The first of the bytes written and not yet consumed, when there are at
  // least n of them: "output sequence too short" otherwise.
  const std::uint8_t* Peek(std::size_t n) const;
};

}  // namespace oxasiolib
