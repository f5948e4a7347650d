#include "authentication/LoginTokenInformation.h"

#include <string>

#include "core/runtime/StringConversion.h"

namespace oxshared {

oxhelper::CByteArrayWrapper TokenTextBytes(const std::wstring& token) {
  const std::string bytes = oxhelper::WStringToUtf16LEBytes(token, false);
  return bytes.empty() ? oxhelper::CByteArrayWrapper() : oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

LoginTokenInformation::LoginTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID)
    : m_holder(std::move(holder)), m_senderID(senderID) {}

bool LoginTokenInformation::HasToken() const { return !m_holder->GetLoginToken().empty(); }

oxhelper::CByteArrayWrapper LoginTokenInformation::GetToken() { return TokenTextBytes(m_holder->TakeLoginToken()); }

}  // namespace oxshared
