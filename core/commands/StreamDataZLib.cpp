#include "core/commands/StreamDataZLib.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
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
  if (m_pending != 0) {
    if (GetLogLevel() <= 200) {
      LogText(L"CStreamData::ResetCompression(): stream was not empty. OK on Presenter change.", 200);
    }
    ClearLocked();
  }
  if (m_direction == StreamDirection_Decompress) {
    m_zstream = std::make_unique<ZStreamInflate>();
  } else if (m_direction == StreamDirection_Compress) {
    m_zstream = std::make_unique<ZStreamDeflate>(compression);
  }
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
