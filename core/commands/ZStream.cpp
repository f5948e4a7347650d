/*
 * Sets up and ends one zlib state per object: the base zeroes it, a derived constructor
 * initialises it and records whether that worked, and the matching destructor ends it only if it
 * did.
 */
#include "core/commands/ZStream.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <cstring>

namespace oxhelper {

// zlib reads the allocator fields during initialisation: null ones select its own allocator, where
// leftover bytes would be called as functions.
ZStream::ZStream() { std::memset(&m_stream, 0, sizeof m_stream); }

ZStream::~ZStream() = default;

void ZStreamDeflate::GetLevelAndStrategy(std::uint32_t compression, int& level, int& strategy) {
  strategy = Z_DEFAULT_STRATEGY;
  switch (compression) {
    case 3: level = 6; break;
    case 4: level = 3; break;
    case 5: level = 3; strategy = Z_RLE; break;
    case 6: level = 1; break;
    case 7: level = 1; strategy = Z_RLE; break;
    case 8: level = 0; break;
    default: level = 9; break;
  }
}

ZStreamDeflate::ZStreamDeflate(std::uint32_t compression) {
  int level = 9;
  int strategy = Z_DEFAULT_STRATEGY;
  GetLevelAndStrategy(compression, level, strategy);
  // 15 window bits ask for a zlib header and a 32 KB window; negative bits would write raw
  // deflate, which inflateInit's reader rejects.
  const int result = deflateInit2(&m_stream, level, Z_DEFLATED, 15, 8, strategy);
  m_initialized = result == Z_OK;
  if (!m_initialized && GetLogLevel() <= 300) {
    LogFormatted(boost::wformat(L"ZStreamDeflate deflateInit(): %1%") % result, 300);
  }
}

ZStreamDeflate::~ZStreamDeflate() {
  if (m_initialized) deflateEnd(&m_stream);
}

ZStreamInflate::ZStreamInflate() {
  const int result = inflateInit(&m_stream);
  m_initialized = result == Z_OK;
  if (!m_initialized && GetLogLevel() <= 300) {
    LogFormatted(boost::wformat(L"ZStreamInflate inflateInit(): %1%") % result, 300);
  }
}

ZStreamInflate::~ZStreamInflate() {
  if (m_initialized) inflateEnd(&m_stream);
}

}  // namespace oxhelper
