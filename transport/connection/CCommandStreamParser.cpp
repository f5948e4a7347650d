#include "transport/connection/CCommandStreamParser.h"

#include "core/commands/BitScramble.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"
#include "transport/connection/AsioLibCategory.h"

#include <boost/asio/buffer.hpp>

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

void CCommandStreamParser::Write(const std::uint8_t* data, std::size_t length) {
  if (!data || length == 0) return;
  const std::size_t copied = boost::asio::buffer_copy(m_buffer.prepare(length), boost::asio::buffer(data, length));
  m_buffer.commit(copied);
}

const std::uint8_t* CCommandStreamParser::Front() const {
  return static_cast<const std::uint8_t*>(m_buffer.data().data());
}

boost::system::error_code CCommandStreamParser::ParseNext(oxhelper::CCommand& command) {
  CCommandFrameHeader header;
  return ParseNext(command, header);
}

boost::system::error_code CCommandStreamParser::ParseNext(oxhelper::CCommand& command, CCommandFrameHeader& header) {
  for (;;) {
    const std::size_t available = m_buffer.size();
    switch (m_state) {
      case State_ExpectMagic: {
        if (available < 2) return MakeAsioLibError(AsioLib_NotEnoughData);
        const std::uint16_t magic = GetUInt16LE(Front());
        m_buffer.consume(2);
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
        if (available < kParserHeaderRestV1) return MakeAsioLibError(AsioLib_NotEnoughData);
        const std::uint8_t* p = Front();
        // The type byte is signed and widened.
        m_header.commandType = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(p[0])));
        m_header.length = GetUInt16LE(p + 1);
        m_buffer.consume(kParserHeaderRestV1);
        if (m_header.length > kMaxBodyLength) return MakeAsioLibError(AsioLib_LengthTooLong);
        m_state = State_ExpectBody;
        break;
      }
      case State_ExpectHeaderV2: {
        if (available < kParserHeaderRestV2) return MakeAsioLibError(AsioLib_NotEnoughData);
        const std::uint8_t* p = Front();
        m_header.commandType = GetUInt16LE(p);
        m_header.length = GetUInt32LE(p + 2);
        m_header.commandNumber = GetUInt32LE(p + 6);
        m_header.ackNumber = GetUInt32LE(p + 10);
        m_header.flags = GetUInt32LE(p + 14);
        m_header.headerSize = GetUInt32LE(p + 18);
        m_buffer.consume(kParserHeaderRestV2);
        if (m_header.headerSize < kMinHeaderSizeV2) return MakeAsioLibError(AsioLib_OffsetTooShort);
        if (m_header.headerSize > kMaxHeaderSizeV2) return MakeAsioLibError(AsioLib_OffsetTooLong);
        if (m_header.length > kMaxBodyLength) return MakeAsioLibError(AsioLib_LengthTooLong);
        m_state = m_header.headerSize == kMinHeaderSizeV2 ? State_ExpectBody : State_SkipHeaderV2;
        break;
      }
      case State_SkipHeaderV2: {
        const std::size_t skip = m_header.headerSize - kMinHeaderSizeV2;
        if (available < skip) return MakeAsioLibError(AsioLib_NotEnoughData);
        m_buffer.consume(skip);
        m_state = State_ExpectBody;
        break;
      }
      case State_ExpectBody: {
        if (available < m_header.length) return MakeAsioLibError(AsioLib_NotEnoughData);
        command.SetData(m_header.commandType, m_header.length != 0 ? Front() : nullptr, m_header.length);
        if (m_header.length != 0 && oxhelper::IsScrambledCommandType(m_header.commandType)) {
          oxhelper::BitDescramble(command.GetData(), m_header.length);
        }
        m_buffer.consume(m_header.length);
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
  m_buffer.consume(m_buffer.size());
  m_state = State_ExpectMagic;
  m_header = {};
}

std::wstring CCommandStreamParser::ToString(std::size_t maxBytes) const {
  std::wostringstream text;
  text << L"State: " << m_state << L" MC: " << (m_header.magic & 0xFF) << L" " << (m_header.magic >> 8)
       << L" CT: " << m_header.commandType << L" L: " << m_header.length << L" CN: " << m_header.commandNumber
       << L" AN: " << m_header.ackNumber << L" F: " << m_header.flags << L" O: " << m_header.headerSize << L"\n";
  std::size_t count = m_buffer.size();
  if (maxBytes != 0) count = std::min(count, maxBytes);
  text << oxhelper::HexDump(Front(), count);
  return text.str();
}

}  // namespace oxasiolib
