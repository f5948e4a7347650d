#pragma once
// A one-use token kept as text in a session's connection parameters (the
// login token, the meeting-password token): the partner hashes its UTF-16LE
// bytes without terminator, and taking it clears it in the record.

#include <cstdint>
#include <memory>
#include <string>

#include "authentication/IHashedTokenInformation.h"
#include "network/session/CConnectParam.h"

namespace oxshared {

// The token as the partner hashes it: UTF-16LE without terminator.
oxhelper::CByteArrayWrapper TokenTextBytes(const std::wstring& token);

class TextTokenInformation : public oxauthentication::IHashedTokenInformation {
 public:
  bool HasToken() const override;
  oxhelper::CByteArrayWrapper GetToken() override;
  std::uint32_t GetSenderID() const override { return m_senderID; }

 protected:
  using Reader = std::wstring (CConnectParam::*)() const;
  using Taker = std::wstring (CConnectParam::*)();
  TextTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID, Reader read, Taker take);

 private:
  std::shared_ptr<CConnectParam> m_holder;
  std::uint32_t m_senderID;
  Reader m_read;
  Taker m_take;
};

}  // namespace oxshared
