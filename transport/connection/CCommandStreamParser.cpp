#include "transport/connection/CCommandStreamParser.h"

#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"
#include "transport/connection/AsioLibCategory.h"

#include <algorithm>
#include <sstream>

namespace oxasiolib {
namespace {

using oxplatform::GetUInt16LE;
using oxplatform::GetUInt32LE;

// V1: type byte and 16-bit length after the magic; V2: the 22 header bytes after it.
constexpr std::size_t kParserHeaderRestV1 = 3;
constexpr std::size_t kParserHeaderRestV2 = 22;

}  // namespace

CCommandStreamParser::CCommandStreamParser() = default;

CCommandStreamParser::~CCommandStreamParser() = default;

void CCommandStreamParser::Write(const std::uint8_t* data, std::size_t length) { Append(data, length); }

void CCommandStreamParser::Append(const std::uint8_t* data, std::size_t length) {
  if (!data || length == 0) return;
  if (m_head == m_bytes.size()) {
    m_bytes.clear();
    m_head = 0;
  } else if (m_head != 0 && m_head >= m_bytes.size() - m_head) {
    // The consumed front is at least as large as what is left: drop it.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
  m_bytes.insert(m_bytes.end(), data, data + length);
}

bool CCommandStreamParser::Peek(std::size_t need, const std::uint8_t*& at) {
  const std::size_t buffered = m_bytes.size() - m_head;
  if (buffered == 0) {
    if (m_inputLeft < need) return false;
    at = m_input;
    return true;
  }
  if (buffered < need) {
    // The buffered beginning of a frame takes what it lacks from the fed bytes.
    const std::size_t moved = std::min(need - buffered, m_inputLeft);
    Append(m_input, moved);
    m_input += moved;
    m_inputLeft -= moved;
    if (m_bytes.size() - m_head < need) return false;
  }
  at = Front();
  return true;
}

void CCommandStreamParser::Drop(std::size_t n) {
  if (m_head != m_bytes.size()) {
    m_head += n;
    if (m_head >= m_bytes.size()) {
      m_bytes.clear();
      m_head = 0;
    }
    return;
  }
  m_input += n;
  m_inputLeft -= n;
}

boost::system::error_code CCommandStreamParser::ParseNext(oxhelper::CCommand& command) {
  CCommandFrameHeader header;
  return ParseNext(command, header);
}

boost::system::error_code CCommandStreamParser::ParseNext(oxhelper::CCommand& command, CCommandFrameHeader& header) {
  for (;;) {
    const std::uint8_t* p = nullptr;
    switch (m_state) {
      case State_ExpectMagic: {
        if (!Peek(2, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        const std::uint16_t magic = GetUInt16LE(p);
        Drop(2);
        if (magic == oxhelper::CCommand::kMagicV1) {
          m_header.magic = magic;
          m_state = State_ExpectHeaderV1;
        } else if (magic == oxhelper::CCommand::kMagicV2) {
          m_header.magic = magic;
          m_state = State_ExpectHeaderV2;
        } else {
          return MakeAsioLibError(AsioLib_WrongMagicCode);
        }
        break;
      }
      case State_ExpectHeaderV1: {
        if (!Peek(kParserHeaderRestV1, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        // The type byte is signed and widened.
        m_header.commandType = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(p[0])));
        m_header.length = GetUInt16LE(p + 1);
        Drop(kParserHeaderRestV1);
        if (m_header.length > kMaxBodyLength) return MakeAsioLibError(AsioLib_LengthTooLong);
        m_state = State_ExpectBody;
        break;
      }
      case State_ExpectHeaderV2: {
        if (!Peek(kParserHeaderRestV2, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        m_header.commandType = GetUInt16LE(p);
        m_header.length = GetUInt32LE(p + 2);
        m_header.commandNumber = GetUInt32LE(p + 6);
        m_header.ackNumber = GetUInt32LE(p + 10);
        m_header.flags = GetUInt32LE(p + 14);
        m_header.headerSize = GetUInt32LE(p + 18);
        Drop(kParserHeaderRestV2);
        if (m_header.headerSize < kMinHeaderSizeV2) return MakeAsioLibError(AsioLib_OffsetTooShort);
        if (m_header.headerSize > kMaxHeaderSizeV2) return MakeAsioLibError(AsioLib_OffsetTooLong);
        if (m_header.length > kMaxBodyLength) return MakeAsioLibError(AsioLib_LengthTooLong);
        m_state = m_header.headerSize == kMinHeaderSizeV2 ? State_ExpectBody : State_SkipHeaderV2;
        break;
      }
      case State_SkipHeaderV2: {
        const std::size_t skip = m_header.headerSize - kMinHeaderSizeV2;
        if (!Peek(skip, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        Drop(skip);
        m_state = State_ExpectBody;
        break;
      }
      case State_ExpectBody: {
        if (!Peek(m_header.length, p)) return MakeAsioLibError(AsioLib_NotEnoughData);
        // One copy, rotated back on the way where the type travels rotated.
        command.SetDataFromWire(m_header.commandType, m_header.length != 0 ? p : nullptr, m_header.length);
        Drop(m_header.length);
        header = m_header;
        m_header = {};
        m_state = State_ExpectMagic;
        return {};
      }
      default:
        return MakeAsioLibError(AsioLib_WrongState);
    }
  }
}

void CCommandStreamParser::Reset() {
  m_bytes.clear();
  m_head = 0;
  ++m_resets;
  m_state = State_ExpectMagic;
  m_header = {};
}

std::wstring CCommandStreamParser::ToString(std::size_t maxBytes) const {
  std::wostringstream text;
  text << L"State: " << m_state << L" MC: " << (m_header.magic & 0xFF) << L" " << (m_header.magic >> 8)
       << L" CT: " << m_header.commandType << L" L: " << m_header.length << L" CN: " << m_header.commandNumber
       << L" AN: " << m_header.ackNumber << L" F: " << m_header.flags << L" O: " << m_header.headerSize << L"\n";
  std::size_t count = GetBufferedSize();
  if (maxBytes != 0) count = std::min(count, maxBytes);
  text << oxhelper::HexDump(Front(), count);
  return text.str();
}

}  // namespace oxasiolib
