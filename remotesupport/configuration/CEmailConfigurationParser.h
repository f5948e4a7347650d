#pragma once
// One mail-account configuration of a configuration document: typed getters
// over a copy of its JSON object, whose member names are the names of the
// mail configuration features (MMC_ACCOUNT_TYPE, MMC_ADDRESS, ...). No getter
// throws: see ConfigurationParserBase for null and failure values.

#include <json/value.h>

#include <cstdint>
#include <string>

#include "remotesupport/configuration/ConfigurationParserBase.h"

namespace oxremotesupport {

class CEmailConfigurationParser : private ConfigurationParserBase {
 public:
  // The account types of MMC_ACCOUNT_TYPE.
  static constexpr std::int32_t MMC_POP = 50;
  static constexpr std::int32_t MMC_IMAP = 51;
  // The authentication values of MMC_IN_AUTH and MMC_OUT_AUTH.
  static constexpr std::int32_t MMC_EMAILAUTH_NONE = 30;
  static constexpr std::int32_t MMC_EMAILAUTH_PASSWORD = 31;
  static constexpr std::int32_t MMC_EMAILAUTH_CRAMMD5 = 32;
  static constexpr std::int32_t MMC_EMAILAUTH_NTLM = 33;
  static constexpr std::int32_t MMC_EMAILAUTH_HTTPMD5 = 34;

  explicit CEmailConfigurationParser(Json::Value configuration)
      : ConfigurationParserBase(std::move(configuration)) {}

  // Texts: empty when null or not convertible.
  std::wstring GetEmailAddress() const;
  std::wstring GetAccountName() const;
  std::wstring GetHostNameIncoming() const;
  std::wstring GetUserNameIncoming() const;
  std::wstring GetUserPwIncoming() const;
  std::wstring GetHostNameOutgoing() const;
  std::wstring GetUserNameOutgoing() const;
  std::wstring GetUserPwOutgoing() const;
  // 0 when null or not convertible.
  std::int32_t GetAccountType() const;
  // MMC_EMAILAUTH_PASSWORD (31) when null or not convertible.
  std::int32_t GetAuthenticationIncoming() const;
  std::int32_t GetAuthenticationOutgoing() const;
  // 0 (no port) when null, not convertible or outside 1 to 65535.
  std::int32_t GetPortIncoming() const;
  std::int32_t GetPortOutgoing() const;
  // True when null or not convertible.
  bool GetUseSSLIncoming() const;
  bool GetUseSSLOutgoing() const;

 private:
  // The member name of a mail configuration feature; empty when the key
  // table does not know it.
  static std::string GetMemberName(std::int32_t feature);
};

}  // namespace oxremotesupport
