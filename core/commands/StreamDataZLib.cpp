#include "core/commands/StreamDataZLib.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace oxhelper {
namespace {
constexpr std::size_t kGrowStep = 32768;
}  // namespace

StreamDataZLib::StreamDataZLib(std::uint32_t direction, std::uint32_t compression)
    : m_direction(direction),
      m_compression(compression),
      m_inflateLimit(direction == StreamDirection_Decompress ? kDefaultInflateLimit
                                                             : std::numeric_limits<std::size_t>::max()) {
  StreamDataZLib::ResetCompression();
}

StreamDataZLib::~StreamDataZLib() = default;

std::uint32_t StreamDataZLib::GetCompression() const { return m_compression.load(); }

void StreamDataZLib::SetCompression(std::uint32_t compression) { m_compression.store(compression); }

void StreamDataZLib::SetInflateLimit(std::size_t limit) {
  std::lock_guard lock(m_mutex);
  if (m_direction == StreamDirection_Decompress) m_inflateLimit = limit;
}

void StreamDataZLib::ResetCompression() {
  const std::uint32_t compression = GetCompression();
  std::lock_guard lock(m_mutex);
  if (m_pending != 0 || m_held != 0) {
    if (GetLogLevel() <= 200) {
      LogText(L"CStreamData::ResetCompression(): stream was not empty. OK on Presenter change.", 200);
    }
    ClearLocked();
  }
  m_storedWriter = m_direction == StreamDirection_Compress && compression == StreamCompression_Stored;
  m_storedStarted = false;
  m_storedFlushed = false;
  if (m_storedWriter) {
    m_zstream.reset();
  } else if (m_direction == StreamDirection_Decompress) {
    m_zstream = std::make_unique<ZStreamInflate>();
  } else if (m_direction == StreamDirection_Compress) {
    m_zstream = std::make_unique<ZStreamDeflate>(compression);
  }
}

void StreamDataZLib::AppendStoredLocked(const std::uint8_t* data, std::uint32_t length, bool flush) {
  if (length == 0 && (!flush || m_storedFlushed)) {
    // As deflate: a second flush without input in between writes nothing.
    if (flush && GetLogLevel() <= 70) LogText(L"ZLib: inflate/deflate - no progress possible (not fatal)", 70);
    return;
  }
  // Room for what this call writes: the stream's header, the new blocks'
  // headers, the data, the sync marker.
  const std::size_t open = m_held == 0 ? 0 : kMaxStoredBlock - (m_held - 5);
  const std::size_t newBlocks = length > open ? (length - open + kMaxStoredBlock - 1) / kMaxStoredBlock : 0;
  MakeRoom((m_storedStarted ? 0 : 2) + length + 5 * newBlocks + (flush ? 5 : 0));
  m_totalIn += length;
  if (!m_storedStarted) {
    std::uint8_t* at = WritePosition();  // nothing held before the first block
    at[0] = 0x78;
    at[1] = 0x01;
    m_pending += 2;
    m_totalOut += 2;
    m_storedStarted = true;
  }
  while (length != 0) {
    if (m_held == 0) {
      // A block's header, completed when the block is closed.
      m_held = 5;
      m_totalOut += 5;
    }
    const std::size_t inBlock = m_held - 5;
    const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(length, kMaxStoredBlock - inBlock));
    std::memcpy(WritePosition(), data, take);
    m_held += take;
    m_totalOut += take;
    data += take;
    length -= take;
    if (m_held - 5 == kMaxStoredBlock) CloseStoredBlockLocked();
  }
  m_storedFlushed = false;
  if (!flush) return;
  if (m_held != 0) CloseStoredBlockLocked();
  // The sync marker: an empty stored block.
  static constexpr std::uint8_t kMarker[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(WritePosition(), kMarker, sizeof kMarker);
  m_pending += sizeof kMarker;
  m_totalOut += sizeof kMarker;
  m_storedFlushed = true;
}

void StreamDataZLib::CloseStoredBlockLocked() {
  // Not the last block, stored (BFINAL 0, BTYPE 00), at a byte boundary: one
  // zero byte, then the length and its complement, low byte first.
  std::uint8_t* header = m_buffer.get() + m_readOffset + m_pending;
  const auto length = static_cast<std::uint16_t>(m_held - 5);
  const auto complement = static_cast<std::uint16_t>(~length);
  header[0] = 0x00;
  header[1] = static_cast<std::uint8_t>(length);
  header[2] = static_cast<std::uint8_t>(length >> 8);
  header[3] = static_cast<std::uint8_t>(complement);
  header[4] = static_cast<std::uint8_t>(complement >> 8);
  m_pending += m_held;
  m_held = 0;
}

void StreamDataZLib::FailInflate(const std::string& text) {
  // The rest of the compressed stream cannot be followed any more: drop what
  // is pending and start over, so that the next append does not fail on the
  // same state.
  ClearLocked();
  m_zstream = std::make_unique<ZStreamInflate>();
  throw CException(text);
}

void StreamDataZLib::AppendData(const std::uint8_t* data, std::uint32_t length, bool flush) {
  if (data == nullptr) length = 0;
  std::lock_guard lock(m_mutex);
  if (m_storedWriter) {
    AppendStoredLocked(data, length, flush);
    return;
  }
  const bool decompress = m_direction == StreamDirection_Decompress;
  // Room the output may still take: unlimited when compressing.
  auto allowance = [&]() -> std::size_t { return m_inflateLimit > m_pending ? m_inflateLimit - m_pending : 0; };

  if (length != 0) {
    MakeRoom(std::min<std::size_t>(length, allowance()));
    m_totalIn += length;
  }
  if (!m_zstream || !m_zstream->IsInitialized()) {
    // An inflater that could not be set up would swallow the stream.
    if (decompress && length != 0) FailInflate(std::string(kInflateFailedText) + ": no inflater");
    if (length != 0 || flush) {
      if (GetLogLevel() <= 300) LogText(L"ZLib: inflate/deflate - m_Stream state inconsistent", 300);
    }
    return;
  }
  z_stream& zs = m_zstream->Get();
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = length;
  if (length == 0 && !flush) return;

  std::size_t want = 0;
  for (;;) {
    if (want != 0 || FreeSpace() == 0 || (decompress && allowance() == 0)) {
      want = std::max(want, kGrowStep);
      if (decompress) {
        if (allowance() == 0) {
          if (zs.avail_in == 0) break;  // what is left comes out with the next packet
          zs.next_in = nullptr;
          FailInflate(kInflateLimitText);
        }
        want = std::min(want, allowance());
      }
      MakeRoom(want);
      want = 0;
    }
    std::size_t space = FreeSpace();
    if (decompress) space = std::min(space, allowance());
    const uInt offered = static_cast<uInt>(std::min<std::size_t>(space, UINT_MAX));
    zs.next_out = WritePosition();
    zs.avail_out = offered;
    const int result = decompress ? inflate(&zs, Z_SYNC_FLUSH) : deflate(&zs, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    const std::size_t produced = offered - zs.avail_out;
    if (result == Z_OK) {
      m_totalOut += produced;
      m_pending += produced;
      if (zs.avail_in == 0 && zs.avail_out > 0) break;
      if (zs.avail_in == 0 && !flush) break;
      want = std::max<std::size_t>(zs.avail_in, kGrowStep);
      continue;
    }
    m_totalOut += produced;
    m_pending += produced;
    if (decompress && result == Z_STREAM_END) {
      // The peer closed its compressed stream; nothing may follow it. What
      // came before the end stays.
      if (zs.avail_in == 0) break;
      zs.next_in = nullptr;
      zs.avail_in = 0;
      FailInflate(std::string(kInflateFailedText) + ": data after the end of the compressed stream");
    }
    if (decompress && result != Z_BUF_ERROR) {
      // Corrupt data, a dictionary asked for, or a broken state: every later
      // packet would inflate to nothing.
      std::string text = std::string(kInflateFailedText) + ": zlib result " + std::to_string(result);
      if (zs.msg != nullptr) text += std::string(" (") + zs.msg + ")";
      zs.next_in = nullptr;
      zs.avail_in = 0;
      FailInflate(text);
    }
    // Compressing: whatever was produced before the failure stays.
    if (result == Z_BUF_ERROR) {
      if (GetLogLevel() <= 70) LogText(L"ZLib: inflate/deflate - no progress possible (not fatal)", 70);
    } else if (result == Z_MEM_ERROR) {
      if (GetLogLevel() <= 300) LogText(L"ZLib: inflate/deflate - not enough memory", 300);
    } else if (result == Z_STREAM_ERROR) {
      if (GetLogLevel() <= 300) LogText(L"ZLib: inflate/deflate - m_Stream state inconsistent", 300);
    } else if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"ZLib: inflate/deflate result: %1%") % result, 300);
    }
    break;
  }
  // The caller's bytes are not ours to keep.
  zs.next_in = nullptr;
  zs.avail_in = 0;
}

}  // namespace oxhelper
