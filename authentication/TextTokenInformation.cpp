/*
 * Reads and takes a text token through two member-function pointers, so that one class can serve
 * different fields of the connection parameters.
 */
#include "authentication/TextTokenInformation.h"

#include "core/runtime/StringConversion.h"

namespace oxshared {

oxhelper::CByteArrayWrapper TokenTextBytes(const std::wstring& token) {
  const std::string bytes = oxhelper::WStringToUtf16LEBytes(token, false);
  // "ab" gives the four bytes 61 00 62 00; an empty text gives an empty wrapper.
  return bytes.empty() ? oxhelper::CByteArrayWrapper() : oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

TextTokenInformation::TextTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID, Reader read,
                                           Taker take)
    : m_holder(std::move(holder)), m_senderID(senderID), m_read(read), m_take(take) {}

// Goes through the reader, so asking does not use the token up.
bool TextTokenInformation::HasToken() const { return !((*m_holder).*m_read)().empty(); }

oxhelper::CByteArrayWrapper TextTokenInformation::GetToken() { return TokenTextBytes(((*m_holder).*m_take)()); }

}  // namespace oxshared
