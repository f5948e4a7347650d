#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>

namespace oxasiolib {

CmdBufferImpl::CmdBufferImpl() = default;

CmdBufferImpl::CmdBufferImpl(std::size_t reserve) { m_stream.prepare(reserve); }

CmdBufferImpl::CmdBufferImpl(const std::uint8_t* data, std::size_t length) {
  if (length == 0) return;
  const std::size_t copied = boost::asio::buffer_copy(m_stream.prepare(length), boost::asio::buffer(data, length));
  m_stream.commit(copied);
}

CmdBufferImpl::~CmdBufferImpl() = default;

MutableByteRanges CmdBufferImpl::PrepareBuffers(std::size_t n) {
  MutableByteRanges ranges{};
  ranges[0] = m_stream.prepare(n);
  m_prepared = n;
  return ranges;
}

ConstByteRanges CmdBufferImpl::GetDataBuffers() const {
  ConstByteRanges ranges{};
  ranges[0] = m_stream.data();
  return ranges;
}

boost::asio::streambuf& CmdBufferImpl::GetStreamBuf() { return m_stream; }

const boost::asio::streambuf& CmdBufferImpl::GetStreamBuf() const { return m_stream; }

void CmdBufferImpl::Commit(std::size_t n) {
  // The stream's put area may be larger than what was prepared; what lies
  // beyond the prepared room was never received.
  const std::size_t committed = std::min(n, m_prepared);
  m_stream.commit(committed);
  m_prepared -= committed;
}

void CmdBufferImpl::Consume(std::size_t n) { m_stream.consume(n); }

std::size_t CmdBufferImpl::GetTotalSize() const { return m_stream.size(); }

}  // namespace oxasiolib
