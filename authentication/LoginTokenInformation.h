#pragma once
// The login token of a session's connection parameters: its text as
// UTF-16LE bytes without terminator.

#include <cstdint>
#include <memory>

#include "authentication/IHashedTokenInformation.h"
#include "network/session/CConnectParam.h"

namespace oxshared {

class LoginTokenInformation : public oxauthentication::IHashedTokenInformation {
 public:
  LoginTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID);

  bool HasToken() const override;
  oxhelper::CByteArrayWrapper GetToken() override;
  std::uint32_t GetSenderID() const override { return m_senderID; }

 private:
  std::shared_ptr<CConnectParam> m_holder;
  std::uint32_t m_senderID;
};

// The token as the partner hashes it: UTF-16LE without terminator.
oxhelper::CByteArrayWrapper TokenTextBytes(const std::wstring& token);

}  // namespace oxshared
