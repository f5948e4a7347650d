/*
 * Holds one datagram as a fixed header, cut into pieces, with a growing payload behind it, and
 * presents both as one list of memory ranges. Receiving goes through PrepareBuffers and then
 * Commit; sending fills the payload with AppendFrame and reads through GetDataBuffers, then
 * Consume. Byte counts passed in include the header, which lies outside m_payload, so it is
 * subtracted each time.
 */
#include "transport/udp/UdpCmdBufferCommon.h"

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"

#include <boost/asio/buffer.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace oxasiolib {

UdpCmdBufferCommon::UdpCmdBufferCommon(std::initializer_list<std::size_t> headerPieces,
                                       std::size_t connectionNumberOffset, std::uint32_t requestedSize)
    : UdpCmdBuffer(requestedSize), m_connectionNumberOffset(connectionNumberOffset) {
  for (std::size_t piece : headerPieces) {
    // Stops at the first piece that does not fit, so the pieces' sum stays within m_header. Pieces
    // of 8 and 4 give a header size of 12.
    if (m_pieceCount == m_pieces.size() || m_headerSize + piece > kMaxHeaderSize) break;
    m_pieces[m_pieceCount++] = piece;
    m_headerSize += piece;
  }
}

UdpCmdBufferCommon::~UdpCmdBufferCommon() = default;

MutableByteRanges UdpCmdBufferCommon::PrepareBuffers(std::size_t n) {
  MutableByteRanges ranges{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < m_pieceCount; ++i) {
    ranges[i] = boost::asio::mutable_buffer(m_header.data() + offset, m_pieces[i]);
    offset += m_pieces[i];
  }
  // The payload follows the last header piece, so the range array needs one slot more than
  // m_pieces. Slots behind it stay empty.
  ranges[m_pieceCount] = m_payload.prepare(n);
  m_prepared = n;
  return ranges;
}

ConstByteRanges UdpCmdBufferCommon::GetDataBuffers() const {
  ConstByteRanges ranges{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < m_pieceCount; ++i) {
    ranges[i] = boost::asio::const_buffer(m_header.data() + offset, m_pieces[i]);
    offset += m_pieces[i];
  }
  ranges[m_pieceCount] = m_payload.data();
  return ranges;
}

void UdpCmdBufferCommon::Commit(std::size_t n) {
  // Fewer bytes than a header bring no payload, and the unsigned subtraction below would wrap.
  if (n < m_headerSize) return;
  // With a 12-byte header, 100 bytes received commit 88, but no more than was prepared.
  const std::size_t received = std::min(n - m_headerSize, m_prepared);
  m_payload.commit(received);
  m_prepared = 0;
}

void UdpCmdBufferCommon::Consume(std::size_t n) {
  if (n < m_headerSize) return;
  m_payload.consume(std::min(n - m_headerSize, m_payload.size()));
}

std::size_t UdpCmdBufferCommon::GetTotalSize() const { return m_payload.size() + m_headerSize; }

void UdpCmdBufferCommon::Clear() {
  UdpCmdBuffer::Clear();
  ZeroHeader();
  m_payload.consume(m_payload.size());
  // The piece layout is kept, so the buffer can be filled again.
  m_prepared = 0;
}

void UdpCmdBufferCommon::ZeroHeader() { m_header.fill(0); }

// The type is the frame's third byte. A payload shorter than a frame header gives 0 without a log
// entry, unlike PeekCCmdType.
std::uint16_t UdpCmdBufferCommon::GetCCmdType() const {
  if (m_payload.size() < oxhelper::CCommand::kHeaderSizeV1) return 0;
  return static_cast<const std::uint8_t*>(m_payload.data().data())[2];
}

std::uint16_t UdpCmdBufferCommon::PeekCCmdType() const {
  try {
    return m_payload.Peek(oxhelper::CCommand::kHeaderSizeV1)[2];
  } catch (const PeekStreamException& e) {
    // Its address, not its value, identifies this place to the rate limit.
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300)
      oxhelper::LogRateLimited(300, &key, boost::wformat(L"UdpCmdBuffer::PeekCCmdType(): %1%") % e.what());
    return 0;
  }
}

// Returns null instead of throwing when the bytes cannot be had, so callers must check.
const std::uint8_t* UdpCmdBufferCommon::PeekCCmdBuffer(std::size_t n) const {
  try {
    return m_payload.Peek(n);
  } catch (const PeekStreamException& e) {
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300)
      oxhelper::LogRateLimited(300, &key, boost::wformat(L"UdpCmdBuffer::PeekCCmdBuffer(): %1%") % e.what());
    return nullptr;
  }
}

void UdpCmdBufferCommon::SetConnectionNumber(std::uint16_t number) {
  oxplatform::PutUInt16LE(m_header.data() + m_connectionNumberOffset, number);
}

std::uint16_t UdpCmdBufferCommon::GetConnectionNumber() const {
  return oxplatform::GetUInt16LE(m_header.data() + m_connectionNumberOffset);
}

void UdpCmdBufferCommon::SetHandlers(CompletionHandler sent, CompletionHandler acknowledged) {
  UdpCmdBuffer::SetHandlers(std::move(sent), std::move(acknowledged));
}

bool UdpCmdBufferCommon::AppendFrame(const oxhelper::CCommand& command) {
  using oxhelper::CCommand;
  const std::uint32_t body = command.GetData() ? command.GetLength() : 0;
  std::uint8_t header[CCommand::kHeaderSizeV1];
  // Built aside first: when the header is refused, the payload has not been touched.
  if (!CCommand::WriteHeaderV1(header, command.GetCommandType(), command.GetLength())) return false;
  // Room for exactly this frame: a buffer costs what it carries, not its size class.
  auto* out = static_cast<std::uint8_t*>(m_payload.prepare(CCommand::kHeaderSizeV1 + body).data());
  std::memcpy(out, header, CCommand::kHeaderSizeV1);
  CCommand::WriteBodyForWire(command.GetCommandType(), command.GetData(), body, out + CCommand::kHeaderSizeV1);
  // Prepared bytes become part of the payload only here, after header and body are both written.
  m_payload.commit(CCommand::kHeaderSizeV1 + body);
  return true;
}

}  // namespace oxasiolib
