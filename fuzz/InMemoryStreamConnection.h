#pragma once
// A stream connection of the product (a server connection over a TCP socket)
// whose socket is a pair of in-memory streams: the target delivers what the
// client sends, a waiting read takes it, and every write completes at once
// with all its bytes, which are kept, unless writes stall (the client reads
// nothing). The socket is opened, never connected. Everything runs on the
// connection's strand of the target's service.

#include "transport/buffers/ICmdBuffer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxfuzz {

template <class Connection>
class InMemoryStreamConnection : public Connection {
 public:
  template <class... Args>
  explicit InMemoryStreamConnection(Args&&... args) : Connection(std::forward<Args>(args)...) {
    boost::system::error_code ec;
    this->GetSocket().open(boost::asio::ip::tcp::v4(), ec);
  }

  // Bytes from the client; a waiting read takes them.
  void Deliver(const std::uint8_t* bytes, std::size_t length) {
    std::string copy(reinterpret_cast<const char*>(bytes), length);
    auto self = Self();
    boost::asio::post(this->GetStrand(), [self, copy] {
      self->pending_ += copy;
      if (self->readWaiting_) self->CompleteRead();
    });
  }
  void SetStalling(bool stalling) { stalling_ = stalling; }
  std::size_t HeldInput() const { return this->GetReadBuffer() ? this->GetReadBuffer()->GetTotalSize() : 0; }
  // Everything the connection wrote, in order.
  const std::string& Written() const { return written_; }

 protected:
  void AsyncReadSome(const oxasiolib::MutableByteRanges& ranges) override {
    ranges_ = ranges;
    readWaiting_ = true;
    if (!pending_.empty()) {
      auto self = Self();
      boost::asio::post(this->GetStrand(), [self] {
        if (self->readWaiting_) self->CompleteRead();
      });
    }
  }
  void AsyncWrite(const std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>>& buffers) override {
    if (stalling_) return;
    std::size_t bytes = 0;
    for (const auto& buffer : buffers) {
      for (const auto& range : buffer->GetDataBuffers()) {
        written_.append(static_cast<const char*>(range.data()), range.size());
        bytes += range.size();
      }
    }
    auto self = Self();
    boost::asio::post(this->GetStrand(), [self, bytes] { self->HandleWrite({}, bytes); });
  }

 private:
  std::shared_ptr<InMemoryStreamConnection> Self() {
    return std::static_pointer_cast<InMemoryStreamConnection>(this->shared_from_this());
  }

  void CompleteRead() {
    readWaiting_ = false;
    std::size_t n = 0;
    for (const auto& range : ranges_) {
      const std::size_t take = std::min(range.size(), pending_.size() - n);
      if (take != 0) std::memcpy(range.data(), pending_.data() + n, take);
      n += take;
    }
    pending_.erase(0, n);
    this->HandleRead({}, n, this->GetReadBuffer());
  }

  std::string pending_;
  std::string written_;
  oxasiolib::MutableByteRanges ranges_{};
  bool readWaiting_ = false;
  bool stalling_ = false;
};

}  // namespace oxfuzz
