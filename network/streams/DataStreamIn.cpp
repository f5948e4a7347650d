/*
 * Prepares one incoming stream: the parser is built from the constructor's own arguments, then the
 * description and the cipher are filled in.
 */
#include "network/streams/DataStreamIn.h"

#include "core/commands/DoubleLayeredDataBCommandParser.h"

namespace oxnetwork::StreamManagerInternals {

DataStreamIn::DataStreamIn(const std::vector<std::uint8_t>& sessionKey, std::uint32_t compression, bool doubleLayered)
    : m_parser{MakeParser(compression, doubleLayered), 0} {
  m_compression = compression;
  m_doubleLayered = doubleLayered;
  if (sessionKey.size() == oxhelper::CAESEncryption::kSessionKeyLength) {
    // A key block of another length does not throw: it leaves m_hasKey false, and the stream
    // exists without a usable cipher.
    m_hasKey = m_cipher.ReadDecryptionSessionKey(sessionKey.data(), static_cast<std::uint32_t>(sessionKey.size()));
  }
}

DataStreamIn::~DataStreamIn() = default;

std::shared_ptr<oxhelper::IBCommandParser> DataStreamIn::MakeParser(std::uint32_t compression, bool doubleLayered) {
  if (doubleLayered) return std::make_shared<oxhelper::DoubleLayeredDataBCommandParser>(compression);
  return std::make_shared<oxhelper::BCommandParser>(compression);
}

}  // namespace oxnetwork::StreamManagerInternals
